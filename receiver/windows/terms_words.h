// The terms sentence of the first run's welcome page: the template's "%{terms}" and
// "%{privacy}" become link words (their spaces no-break, so a link never splits) leading to the
// web site's "terms" and "privacy" pages, and the text is broken into lines as even as its
// line count at the widest allows.
#pragma once

#include "platform/ui/text.h"

#include <string>

// The sentence with its link runs (underlined), not yet broken.
mw::ui::AttributedText mw_terms_words(const std::string &templ, const std::string &terms_word,
                                      const std::string &privacy_word, const std::string &site);
// The narrowest width up to `max_width` that keeps the line count, then a "\n" at each line
// start found there (over the space before it, or inserted). One line is left as it is.
mw::ui::AttributedText mw_terms_balance(mw::ui::AttributedText words, double max_width);
