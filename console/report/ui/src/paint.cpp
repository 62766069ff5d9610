/*
 * Draws report pages laid out by a Document onto any QPainter. PaintPage maps the page's point
 * coordinates onto a target rectangle and draws the shades, rules, single-line texts and chart
 * boxes that Render returns for that page. PaintChart builds a bar or line chart in a temporary
 * graphics scene and renders it into its box, or draws a framed note when built without Qt Charts.
 * PaintPages gives a paged device an A4 layout turned like the report and paints a page range, one
 * sheet per page, with a progress callback that can stop it. WritePdf runs it on a PDF writer, and
 * WriteCsvFile writes the CSV text to a file.
 */
#include "qm/report/ui/paint.h"

#include <QFile>
#include <QFontMetricsF>
#include <QPageLayout>
#include <QPdfWriter>
#include <map>
#include <sstream>
#include <tuple>

#include "qm/report/csv.h"

#ifdef QM_HAVE_QTCHARTS
#include <QBarCategoryAxis>
#include <QBarSeries>
#include <QBarSet>
#include <QCategoryAxis>
#include <QChart>
#include <QGraphicsScene>
#include <QHorizontalBarSeries>
#include <QHorizontalStackedBarSeries>
#include <QLegendMarker>
#include <QLineSeries>
#include <QStackedBarSeries>
#include <QValueAxis>
#endif

namespace qm::report::ui {

namespace {

// Uses the explicit length, so the string need not be NUL-terminated and embedded zero bytes are
// kept.
QString Q(const std::string& s) {
  return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

// Every page and chart font starts from this family; the sans-serif style hint lets Qt substitute
// a similar font when the family is missing.
QFont BaseFont() {
  QFont f(QStringLiteral("DejaVu Sans"));
  f.setStyleHint(QFont::SansSerif);
  return f;
}

// Fonts by size and style, sized so that one unit of the page's coordinates is one point.
class FontCache {
 public:
  // The device's vertical logical DPI is read once, because Get needs it to turn page points into
  // font sizes.
  explicit FontCache(QPaintDevice* device) : device_(device), dpi_(device->logicalDpiY()) {}
  // A font of P points is P*dpi/72 device pixels, so setting points*72/dpi makes the font exactly
  // `points` device units tall; for example, at 96 dpi a 9-point item becomes 6.75 pt, which is 9
  // px. The painter's scale then maps those units onto the page.
  const std::pair<QFont, QFontMetricsF>& Get(double points, bool bold, bool italic) {
    auto key = std::make_tuple(points, bold, italic);
    auto it = fonts_.find(key);
    if (it == fonts_.end()) {
      QFont f = BaseFont();
      f.setPointSizeF(points * 72.0 / dpi_);
      f.setBold(bold);
      f.setItalic(italic);
      // Metrics are measured against the same device, so the widths used for eliding match what is
      // drawn; the returned reference stays valid because map nodes do not move when others are
      // inserted.
      it = fonts_.emplace(key, std::make_pair(f, QFontMetricsF(f, device_))).first;
    }
    return it->second;
  }

 private:
  QPaintDevice* device_;
  double dpi_;
  std::map<std::tuple<double, bool, bool>, std::pair<QFont, QFontMetricsF>> fonts_;
};

// Left, and any value outside the enum, fall through to AlignLeft.
Qt::Alignment ToQt(Align a) {
  switch (a) {
    case Align::Right:
      return Qt::AlignRight;
    case Align::Center:
      return Qt::AlignHCenter;
    case Align::Left:
      break;
  }
  return Qt::AlignLeft;
}

QColor Gray(int g) {
  return QColor(g, g, g);
}

}  // namespace

bool ChartsAvailable() {
#ifdef QM_HAVE_QTCHARTS
  return true;
#else
  return false;
#endif
}

void PaintChart(QPainter& p, const ChartData& data, const QRectF& box) {
#ifdef QM_HAVE_QTCHARTS
  // The chart is laid out in a scene whose unit is the page's point; its fonts are given in
  // those units (pixel sizes), so it prints the same on every device.
  QGraphicsScene scene;
  // Once added, the chart belongs to the scene, and the chart owns the series and axes given to
  // it, so everything built here is freed when the scene goes out of scope at return.
  auto* chart = new QChart;
  scene.addItem(chart);
  chart->setAnimationOptions(QChart::NoAnimation);
  chart->setBackgroundRoundness(0);
  chart->setDropShadowEnabled(false);
  chart->setMargins(QMargins(4, 4, 4, 4));
  QFont title = BaseFont();
  title.setPixelSize(10);
  title.setBold(true);
  QFont small = BaseFont();
  small.setPixelSize(7);
  QFont legend = BaseFont();
  legend.setPixelSize(8);
  chart->setTitleFont(title);
  chart->setTitle(Q(data.title));
  chart->legend()->setFont(legend);
  chart->legend()->setAlignment(Qt::AlignBottom);
  // The legend appears only when there is more than one series.
  chart->legend()->setVisible(data.series_names.size() > 1);

  // top is the largest single value, or for stacked bars the largest per-category sum; for
  // example, values 3 and 4 in one category give 4 unstacked and 7 stacked. Each series must hold
  // a value for every category.
  double top = 0;
  for (size_t i = 0; i < data.categories.size(); ++i) {
    double stack = 0;
    for (const auto& v : data.values) {
      top = std::max(top, v[i]);
      stack += v[i];
    }
    if (data.kind == ChartKind::StackedBar) top = std::max(top, stack);
  }
  auto* values = new QValueAxis;
  values->setLabelsFont(small);
  values->setTitleFont(small);
  values->setTitleText(Q(data.axis));
  // The axis runs 8% above the top value, so a top of 50 becomes 54 before applyNiceNumbers rounds
  // it; empty or all-zero data gets the range 0..1.
  values->setRange(0, top > 0 ? top * 1.08 : 1);
  values->setLabelFormat(QStringLiteral("%.0f"));
  // Ranges below 10 keep one decimal place in their labels.
  if (top > 0 && top < 10) values->setLabelFormat(QStringLiteral("%.1f"));
  values->applyNiceNumbers();
  // Only four colours exist, so the fifth series and later ones reuse them in turn (s % 4).
  static const QColor kColors[] = {QColor(0x2f, 0x6f, 0xb3), QColor(0xe0, 0x8a, 0x2c),
                                   QColor(0x4c, 0x9a, 0x4c), QColor(0xb0, 0x3a, 0x3a)};

  // A line over a handful of days shows little (over one day nothing at all): bars instead.
  const bool few_days = data.kind == ChartKind::Line && data.categories.size() <= 14;
  if (data.kind == ChartKind::Bar || data.kind == ChartKind::StackedBar || few_days) {
    const bool stacked = data.kind == ChartKind::StackedBar;
    QAbstractBarSeries* series = nullptr;
    if (data.horizontal)
      series = stacked ? static_cast<QAbstractBarSeries*>(new QHorizontalStackedBarSeries)
                       : new QHorizontalBarSeries;
    else
      series = stacked ? static_cast<QAbstractBarSeries*>(new QStackedBarSeries) : new QBarSeries;
    // Across the page the first category stands at the top, as in the table below.
    const size_t n = data.categories.size();
    // Reverses the order for horizontal charts, so with n = 3 the sets and labels are filled from
    // categories 2, 1, 0.
    auto at = [&](size_t i) { return data.horizontal ? n - 1 - i : i; };
    for (size_t s = 0; s < data.values.size(); ++s) {
      auto* set = new QBarSet(Q(data.series_names[s]));
      set->setColor(kColors[s % 4]);
      set->setBorderColor(kColors[s % 4].darker(120));
      // Values go in through the same at() mapping as the labels, so each bar stays under its own
      // category name.
      for (size_t i = 0; i < n; ++i) *set << data.values[s][at(i)];
      series->append(set);
    }
    chart->addSeries(series);
    auto* cats = new QBarCategoryAxis;
    // Long names are cut here: left to itself the axis gives them the room of the bars.
    const QFontMetricsF metrics(small);
    // Horizontal labels may take 30% of the box width, while vertical ones share it; for example,
    // a box 400 wide with 8 categories gives 50 each. max(n, 1) avoids dividing by zero when there
    // are no categories.
    const double room = data.horizontal ? box.width() * 0.3 : box.width() / std::max<size_t>(n, 1);
    QStringList labels;
    for (size_t i = 0; i < n; ++i)
      labels << metrics.elidedText(Q(data.categories[at(i)]), Qt::ElideRight, room);
    cats->append(labels);
    // Turns off the axis's own truncation, so the elided text is shown exactly as given.
    cats->setTruncateLabels(false);
    cats->setLabelsFont(small);
    // Vertical charts with more than six categories tilt their labels by 35 degrees to fit.
    if (!data.horizontal && n > 6) cats->setLabelsAngle(-35);
    chart->addAxis(cats, data.horizontal ? Qt::AlignLeft : Qt::AlignBottom);
    chart->addAxis(values, data.horizontal ? Qt::AlignBottom : Qt::AlignLeft);
    series->attachAxis(cats);
    series->attachAxis(values);
  } else {
    // Days along the bottom: at most a dozen labels, on the days they name.
    const int n = static_cast<int>(data.categories.size());
    auto* days = new QCategoryAxis;
    days->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
    days->setLabelsFont(small);
    // A single day still gets the span 0..1, so the axis range is never empty.
    days->setRange(0, std::max(1, n - 1));
    // step is n/12 rounded up: 30 days give a step of 3 and labels at 0, 3, ..., 27, while 12 or
    // fewer days label every day.
    const int step = std::max(1, (n + 11) / 12);
    // Dates as "dd.mm" when every day lies in one year (the table names the year).
    bool one_year = true;
    // True only when every category is 10 characters long and matches the first from offset 6
    // onward; front() is reached only inside the loop, so an empty list is safe. Labels then keep
    // their first five characters.
    for (const auto& c : data.categories)
      one_year = one_year && c.size() == 10 && c.substr(6) == data.categories.front().substr(6);
    for (int i = 0; i < n; i += step) {
      std::string label = data.categories[static_cast<size_t>(i)];
      if (one_year) label.resize(5);
      days->append(Q(label), i);
    }
    days->setTruncateLabels(false);
    chart->addAxis(days, Qt::AlignBottom);
    chart->addAxis(values, Qt::AlignLeft);
    for (size_t s = 0; s < data.values.size(); ++s) {
      auto* line = new QLineSeries;
      line->setName(Q(data.series_names[s]));
      QPen pen(kColors[s % 4]);
      pen.setWidthF(1.2);
      line->setPen(pen);
      // Each point's x is its category index, which is the value the day labels were placed on.
      for (int i = 0; i < n; ++i) line->append(i, data.values[s][static_cast<size_t>(i)]);
      chart->addSeries(line);
      line->attachAxis(days);
      line->attachAxis(values);
    }
  }
  // The chart and the scene are both laid out at the box's size from the origin, and render maps
  // that rectangle onto box in the painter's current coordinates, so the chart takes the page's
  // scale.
  chart->setGeometry(QRectF(0, 0, box.width(), box.height()));
  scene.setSceneRect(0, 0, box.width(), box.height());
  scene.render(&p, box, QRectF(0, 0, box.width(), box.height()));
#else
  // Without Qt Charts, a thin grey frame holds the chart title and a note, in a 9-unit italic font
  // converted the same way as in FontCache.
  p.save();
  p.setPen(QPen(Gray(150), 0.5));
  p.drawRect(box);
  QFont f = BaseFont();
  f.setPointSizeF(9 * 72.0 / p.device()->logicalDpiY());
  f.setItalic(true);
  p.setFont(f);
  p.drawText(box, Qt::AlignCenter,
             QStringLiteral("%1\n(this build draws no charts: it was built without Qt Charts)")
                 .arg(Q(data.title)));
  p.restore();
#endif
}

void PaintPage(QPainter& p, const Document& doc, int page, const QRectF& target) {
  const PageGeometry& g = doc.Geometry();
  p.save();
  p.translate(target.topLeft());
  // A single factor from the widths scales both axes, so the page keeps its aspect ratio and the
  // target's height is not used; for example, a page 500 wide drawn into 1000 px gives 2 px per
  // unit.
  const double scale = target.width() / g.width;
  p.scale(scale, scale);
  // The sheet is filled white first, so the caller's background shows only around it.
  p.fillRect(QRectF(0, 0, g.width, g.height), Qt::white);
  p.setRenderHint(QPainter::TextAntialiasing);
  // Built for each call because font sizes depend on the DPI of this painter's device.
  FontCache fonts(p.device());
  for (const DrawItem& it : doc.Render(page)) {
    const QRectF r(it.x, it.y, it.w, it.h);
    switch (it.kind) {
      case DrawItem::Shade:
        p.fillRect(r, Gray(it.gray));
        break;
      case DrawItem::Rule:
        p.setPen(QPen(Gray(it.gray), it.line_width));
        // A rule is a horizontal line along the top edge of its rectangle; its height is ignored.
        p.drawLine(QPointF(it.x, it.y), QPointF(it.x + it.w, it.y));
        break;
      case DrawItem::Text: {
        const auto& [font, metrics] = fonts.Get(it.font, it.bold, it.italic);
        p.setFont(font);
        p.setPen(Gray(it.gray));
        QString text = Q(it.text);
        // Shaping a text to elide it costs as much as drawing it; most cells plainly fit.
        if (text.size() * metrics.maxWidth() > it.w)
          text = metrics.elidedText(text, Qt::ElideRight, it.w);
        p.drawText(r, ToQt(it.align) | Qt::AlignVCenter | Qt::TextSingleLine, text);
        break;
      }
      case DrawItem::ChartBox:
        // Antialiasing is on only for the chart and switched off afterwards, so shades and rules
        // are drawn without it.
        p.setRenderHint(QPainter::Antialiasing);
        PaintChart(p, doc.Chart(), r);
        p.setRenderHint(QPainter::Antialiasing, false);
        break;
    }
  }
  p.restore();
}

bool PaintPages(QPagedPaintDevice& device, const Document& doc, int from, int to,
                const Progress& progress) {
  // An empty document fails before the device is touched.
  if (doc.PageCount() == 0) return false;
  // With 10 pages, a request of -3..99 becomes 0..9, and a `to` below `from` is raised to `from`.
  from = std::clamp(from, 0, doc.PageCount() - 1);
  to = std::clamp(to, from, doc.PageCount() - 1);
  const PageGeometry& g = doc.Geometry();
  // A4 with zero margins, landscape when the report is wider than tall; the layout is set before
  // begin() so the first sheet already has it.
  QPageLayout layout(QPageSize(QPageSize::A4),
                     g.width > g.height ? QPageLayout::Landscape : QPageLayout::Portrait,
                     QMarginsF(0, 0, 0, 0));
  device.setPageLayout(layout);
  QPainter p;
  if (!p.begin(&device)) return false;
  // Points are converted to device pixels: at 600 dpi a point is 8.33 px, so the whole page fills
  // the sheet.
  const double px_per_pt = device.logicalDpiX() / 72.0;
  const QRectF target(0, 0, g.width * px_per_pt, g.height * px_per_pt);
  const int total = to - from + 1;
  for (int i = from; i <= to; ++i) {
    // newPage comes only between pages, so no blank sheet is added before the first or after the
    // last.
    if (i > from) device.newPage();
    PaintPage(p, doc, i, target);
    // When progress returns false, the loop stops but end() still closes the device, so the pages
    // already painted stay in the output and the result reflects only end().
    if (progress && !progress(i - from + 1, total)) break;
  }
  return p.end();
}

bool WritePdf(const Document& doc, const QString& path, QString* error, const Progress& progress) {
  QPdfWriter pdf(path);
  // PaintPages sizes the page from this resolution, so 600 dpi gives 600/72 device units per
  // point.
  pdf.setResolution(600);
  pdf.setCreator(QStringLiteral("Quellmark"));
  pdf.setTitle(Q(doc.Def().title));
  // An empty document passes -1 as `to`, but PaintPages refuses it first, so this error message is
  // what the caller gets.
  if (!PaintPages(pdf, doc, 0, doc.PageCount() - 1, progress)) {
    if (error) *error = QStringLiteral("Cannot write %1").arg(path);
    return false;
  }
  return true;
}

bool WriteCsvFile(const Document& doc, const QString& path, QString* error) {
  // The whole CSV is built in memory and written in one call; a short write or a failed flush
  // reports the file's error string.
  std::ostringstream out;
  WriteCsv(doc, out);
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
    if (error) *error = QStringLiteral("Cannot write %1: %2").arg(path, f.errorString());
    return false;
  }
  const std::string s = out.str();
  if (f.write(s.data(), static_cast<qint64>(s.size())) != static_cast<qint64>(s.size()) ||
      !f.flush()) {
    if (error) *error = QStringLiteral("Cannot write %1: %2").arg(path, f.errorString());
    return false;
  }
  return true;
}

}  // namespace qm::report::ui
