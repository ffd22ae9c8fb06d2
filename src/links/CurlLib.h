#pragma once
// libcurl loaded at its first use instead of at the program's start. The library and the some 30
// it brings (TLS, Kerberos, LDAP, SSH, ...) were more than half of the start of every command,
// also of those that never open an FTP link (pack, unpack, find, version). The libcurl functions
// that the FTP link calls are defined in CurlLib.cpp as calls into the library loaded then, so the
// link's code calls them as it always did; when the library cannot be loaded they fail as libcurl
// reports a failed set-up (curl_easy_init answers null).
#include <string>

namespace curllib {

// Loads libcurl once for the process; true when it and every function the link calls are there.
// why (when given) receives what failed.
bool Load(std::string* why = nullptr);

}  // namespace curllib
