#pragma once

// Builds the UTF-8 locale of the packer with Boost.Locale and installs it as
// the global locale, the one that lower-cases in-pack names.
// Returns false, installing nothing, when Boost.Locale cannot give a locale
// that it reports as UTF-8 (names would then lose their non-ASCII letters).
// Throws nothing.
bool InstallProcessLocale();
