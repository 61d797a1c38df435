#pragma once

// The files of the map's page (inspect/map/), put into the program when it
// is built (cmake/EmbedText.cmake): the HTML template with its markers, its
// style and its script.

#include <string_view>

extern const std::string_view MapPageHtml;
extern const std::string_view MapPageCss;
extern const std::string_view MapPageJs;
