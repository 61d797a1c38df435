#include "ProcessLocale.h"

#include <boost/locale.hpp>
#include <locale>

bool InstallProcessLocale() {
    // Boost.Locale 1.74 turns the bare name "utf-8" into a US-ASCII locale
    // whose lower-casing drops every non-ASCII byte, so the locale is named
    // with its encoding spelt out and checked before it is installed.
    // Only the facets the program uses are made: the locale's information
    // and case conversion. The others (formatting, parsing, collation, the
    // calendar) cost ICU about 4 ms at every start and nothing uses them.
    for (const char* name : {"C.UTF-8", "en_US.UTF-8"}) {
        try {
            boost::locale::generator generator;
            generator.categories(boost::locale::information_facet | boost::locale::convert_facet);
            std::locale locale = generator(name);
            if (std::has_facet<boost::locale::info>(locale) &&
                std::use_facet<boost::locale::info>(locale).utf8()) {
                std::locale::global(locale);
                return true;
            }
        } catch (const std::exception&) {
            // Try the next name.
        }
    }
    return false;
}
