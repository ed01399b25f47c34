/*
 * Checks which strings corvex::isCalibrateURL takes as a request to calibrate. A table pairs each
 * URL with the expected answer and one loop runs them all, so a new rule needs just a new row.
 */
#include "main/app/app_url.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Case {
    std::string url;
    bool calibrates;
};

TEST(AppURL, OnlyTheCalibrateURLStartsACalibration) {
    // The bare URL and the same with one slash at its end count, with the scheme in any letter
    // case. The row with a NUL states its length, 24 characters plus the NUL = 25, because a plain
    // literal would stop at the NUL and equal the valid URL.
    const Case cases[] = {
        {"local-corvex://calibrate", true},
        {"local-corvex://calibrate/", true},
        {"LOCAL-CORVEX://calibrate", true}, // schemes have no letter case
        {"Local-Corvex://calibrate/", true},
        {"local-corvex://CALIBRATE", false}, // the host is compared exactly
        {"local-corvex://calibrate?", false},
        {"local-corvex://calibrate?x=1", false},
        {"local-corvex://calibrate/?x=1", false},
        {"local-corvex://calibrate#", false},
        {"local-corvex://calibrate#top", false},
        {"local-corvex://calibrate//", false},
        {"local-corvex://calibrate/now", false},
        {"local-corvex://calibrated", false},
        {"local-corvex://settings", false},
        {"local-corvex://", false},
        {"local-corvex:///calibrate", false},
        {"local-corvex:calibrate", false},
        {"local-corvex:/calibrate", false},
        {"local-corvex://user@calibrate", false},
        {"local-corvex://calibrate:80", false},
        {"local-corvex://%63alibrate", false},
        {"local-corvex://calibrate%2F", false},
        {"local-corvex://cal ibrate", false},
        {" local-corvex://calibrate", false},
        {"local-corvex://calibrate ", false},
        {"local-corvex://calibrate\n", false},
        {std::string("local-corvex://calibrate\0", 25), false},
        {"local-corvex://calibr\xc3\xa4te", false},
        {"local-corvex-x://calibrate", false},
        {"localcorvex://calibrate", false},
        {"https://calibrate", false},
        {"://calibrate", false},
        {"calibrate", false},
        {"", false},
        {":", false},
    };
    // A mismatch does not stop the loop, and the quotes in the message make a space at either end
    // visible.
    for (const Case &c : cases)
        EXPECT_EQ(corvex::isCalibrateURL(c.url), c.calibrates) << "\"" << c.url << "\"";
}

} // namespace
