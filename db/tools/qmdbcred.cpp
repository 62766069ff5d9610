// Stores the database user name and password of a program, the password encrypted.
//   qmdbcred set PROGRAM USER     (password read from standard input, not echoed)
//   qmdbcred show PROGRAM         (user name only)
#include <termios.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <iostream>

#include "qm/db/credentials.h"

int main(int argc, char** argv) {
  CLI::App app{"Database credentials of a Quellmark program"};
  // Exactly one subcommand is required, so when set is not given the code below handles show.
  app.require_subcommand(1);
  std::string program, user;
  auto* set = app.add_subcommand("set", "store user name and password (password from stdin)");
  set->add_option("program", program, "quellmarksvc, administrator or Siteview")->required();
  set->add_option("user", user, "database user name")->required();
  auto* show = app.add_subcommand("show", "show the stored user name");
  show->add_option("program", program)->required();
  CLI11_PARSE(app, argc, argv);

  std::string error;
  if (*set) {
    termios old{};
    // Echo is turned off only when stdin is a terminal whose attributes can be read; piped input
    // is read without a prompt.
    bool tty = isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &old) == 0;
    if (tty) {
      termios quiet = old;
      quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
      tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
      std::cerr << "Password: ";
    }
    std::string password;
    // Only the first line is read, without its newline, so an empty line stores an empty password.
    std::getline(std::cin, password);
    if (tty) {
      // Echo is restored before the save, so a failed save still leaves the terminal as it was.
      tcsetattr(STDIN_FILENO, TCSANOW, &old);
      std::cerr << "\n";
    }
    if (!qm::db::SaveCredentials(program, {user, password}, error)) {
      std::cerr << "qmdbcred: " << error << "\n";
      return 1;
    }
    return 0;
  }
  qm::db::Credentials creds;
  if (!qm::db::LoadCredentials(program, creds, error)) {
    std::cerr << "qmdbcred: " << error << "\n";
    return 1;
  }
  // An empty stored user name is printed as the local-authentication marker.
  std::cout << (creds.user.empty() ? "(none: local authentication)" : creds.user) << "\n";
  return 0;
}
