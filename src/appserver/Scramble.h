#pragma once
// ScrambleText: the symmetric scrambling of passwords stored in connect.ini. Each character (code
// point) keeps only its low 8 bits, combined by exclusive or with the build's fixed key
// (QUILLON_SCRAMBLE_KEY). Applying it twice gives back any text whose characters all lie in
// 0..255; higher characters lose their high bits. Texts are UTF-8 in and out.
//
// This hides a password from a casual glance at the file, nothing more: anyone who can read
// connect.ini and knows the key has the password.

#include <string>
#include <string_view>

namespace quillon::appserver {

std::string ScrambleText(std::string_view text);

}  // namespace quillon::appserver
