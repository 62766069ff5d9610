// Database credentials of a program ("quellmarksvc", "administrator", "Siteview"): the user name
// and the password for its data source. Kept in a root-only file beside the settings; the
// password is stored encrypted (AES-256-GCM) under a machine key in another root-only file, so a
// copy of the credentials file alone, a backup or a log never shows it.
#pragma once

#include <string>

namespace qm::db {

struct Credentials {
  std::string user;
  std::string password;
};

// Folder of the files: $QUELLMARK_ETC, else /etc/quellmark.
std::string CredentialsDir();

// Missing file: true with empty credentials (password-less local authentication is the default).
// A file that others may read, a damaged file or a wrong key: false, with `error` set.
bool LoadCredentials(const std::string& program, Credentials& out, std::string& error,
                     const std::string& dir = CredentialsDir());
// Creates the machine key when missing.
bool SaveCredentials(const std::string& program, const Credentials& creds, std::string& error,
                     const std::string& dir = CredentialsDir());

}  // namespace qm::db
