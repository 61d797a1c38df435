// Lower-cases a fixed text through Boost.Locale's "utf-8" locale and prints
// its UTF-8 bytes in hexadecimal: built for Linux and for Windows, the two
// lines must be equal.
#include <boost/locale.hpp>

#include <cstdio>
#include <string>

std::string LowerSample()
{
    boost::locale::generator generator;
    generator.categories(boost::locale::information_facet | boost::locale::convert_facet);
    const std::locale locale = generator("utf-8");
    const std::string text = "\xC3\x80\xC3\x89\xC3\x8E \xCE\xA3\xCE\x91\xCE\xA3 \xC4\xB0STANBUL \xEA\xB0\x80\xED\x95\x9C";
    return boost::locale::to_lower(text, locale);
}

#ifndef KORVATH_CHECK_NO_MAIN
int main()
{
    for (const unsigned char c : LowerSample()) {
        std::printf("%02x", c);
    }
    std::printf("\n");
    return 0;
}
#endif
