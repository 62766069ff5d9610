// Siteview's help topics: Help > Online help and the toolbar's help open the contents
// (resources/help/index.html), which links every other page. Windows take their number from here,
// so that this table is the whole list.
#pragma once

#include <array>
#include <string_view>

namespace qm::viewer::help {

inline constexpr int kContents = 0;

struct Topic {
  int number;
  std::string_view title;  // the heading of its page
};

inline constexpr auto kTopics = std::to_array<Topic>({
    {kContents, "Quellmark Siteview"},
});

}  // namespace qm::viewer::help
