#pragma once
// The program's numbered strings (res/strings.tsv), loaded by id; the ids have names (IDS_...).
#include "app/ResStringIds.h"

#include <string>

namespace resstrings_detail {
struct ResEntry { int id; const char* text; };
extern const ResEntry kTable[];
extern const unsigned kCount;
}

// The text of string `id`, or nullptr when there is none.
const char* FindResString(int id);
// The text of string `id`, or an empty text when there is none.
std::string LoadResString(int id);
// Like LoadString of the platform: copies at most size-1 characters; answers the length copied.
int LoadResString(int id, char* buf, int size);
