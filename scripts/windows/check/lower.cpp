// Lower-cases a fixed text through Boost.Locale's UTF-8 locale, made as the
// programs make it (ProcessLocale.cpp), and prints its UTF-8 bytes in
// hexadecimal: built for Linux and for Windows, the two lines must be equal.
#include <boost/locale.hpp>
#include <cstdio>
#include <string>

std::string LowerSample() {
    const std::string text =
        "\xC3\x80\xC3\x89\xC3\x8E \xCE\xA3\xCE\x91\xCE\xA3 \xC4\xB0STANBUL "
        "\xEA\xB0\x80\xED\x95\x9C";
    for (const char* name : {"C.UTF-8", "en_US.UTF-8"}) {
        boost::locale::generator generator;
        generator.categories(boost::locale::information_facet | boost::locale::convert_facet);
        const std::locale locale = generator(name);
        if (std::has_facet<boost::locale::info>(locale) &&
            std::use_facet<boost::locale::info>(locale).utf8()) {
            return boost::locale::to_lower(text, locale);
        }
    }
    return "no UTF-8 locale";
}

int main() {
    for (const unsigned char c : LowerSample()) {
        std::printf("%02x", c);
    }
    std::printf("\n");
    return 0;
}
