#pragma once

// Shell patterns matched against one level of a path (a name without "/"),
// as POSIX fnmatch matches them without flags in a UTF-8 locale, written
// out so that a pattern picks the same files on every system:
//   *      any run of characters, also none, also a leading dot
//   ?      one character (a whole UTF-8 sequence)
//   [...]  one character of a set: single characters, ranges "a-z" (by code
//          point), classes "[:digit:]" (ASCII characters only), "[=c=]" and
//          "[.c.]" for the character c itself; "!" or "^" first negates it,
//          a "]" first is a member; a "[" without its "]" is itself
//   \c     the character c itself (also inside a set)
// Where the pattern or the name is not well-formed UTF-8, both are taken
// byte by byte.

#include <string_view>

bool MatchesNamePattern(std::string_view pattern, std::string_view name);
