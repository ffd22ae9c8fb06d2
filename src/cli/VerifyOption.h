#pragma once
// The upgrade's --verify option: bare, it asks for the size check; --verify=size|full|none names
// the check. The value goes only with "=": a bare --verify never takes the next argument.
#include "upgrade/VerifyMode.h"

#include <string>
#include <vector>

// 1 when given (mode set), 0 when not (mode None), -1 for a value that names no check (with a
// line on standard error).
int VerifyOption(const std::vector<std::string>& args, EVerify& mode);
// Whether arg is the option in either form.
bool IsVerifyOption(const std::string& arg);
