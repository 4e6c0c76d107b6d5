// The one page, built into the executable from page/index.html.
#pragma once

#include <string_view>

namespace tarnwick {

std::string_view embeddedPage();

}  // namespace tarnwick
