// The terms of use: the current revision, where an acceptance is stored and when it is out of
// date, and the notice cut into plain and linked runs. No window of its own.
#pragma once

#include "main/correction/date.h"
#include "platform/defaults/defaults_store.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvex {

struct TermsRun {
    std::string text;
    std::optional<std::string> link;
    bool operator==(const TermsRun &) const = default;
};

struct TermsRevision {
    std::string version; // "YYYY-MM-DD"
    // The language-table key of the notice saying what changed; none never asks again.
    std::optional<std::string> changeKey;
};

struct CorVexTerms {
    CorVexTerms() = delete;

    static constexpr std::string_view currentVersion = "2026-11-18";
    static TermsRevision current() { return {std::string(currentVersion), std::nullopt}; }

    struct Metrics {
        static constexpr double fontSize = 13;
        static constexpr double lineHeight = 18.2;
        static constexpr double maxWidth = 395.2;
        static constexpr double topInset = 14.56;
        static constexpr double actionsGap = 9.88;
        static constexpr double bottomInset = 18.72;
        static constexpr double trailingInset = 26;
    };

    // One product's acceptance: two independent keys of a defaults domain.
    class Store {
      public:
        Store(mw::DefaultsDomain defaults, std::string versionKey, std::string dateKey)
            : defaults_(std::move(defaults)), versionKey_(std::move(versionKey)),
              dateKey_(std::move(dateKey)) {}
        // The version as text, then the moment as a date value; nothing checked or removed.
        void save(std::string_view version, Date date = Date::now()) const;
        // The stored acceptance is of a revision older than `version` (both valid, unequal).
        bool needsReacceptance(std::string_view version) const;
        const mw::DefaultsDomain &defaults() const { return defaults_; }
        const std::string &versionKey() const { return versionKey_; }
        const std::string &dateKey() const { return dateKey_; }

      private:
        mw::DefaultsDomain defaults_;
        std::string versionKey_, dateKey_;
    };

    static bool isValidVersion(std::string_view text);
    // The maker's terms and privacy pages (https, "/terms" and "/privacy"), made once.
    static const std::string &termsURL();
    static const std::string &privacyURL();
    // The maker's site, ending "/".
    static std::string_view webSite();

    // Cuts a notice into runs at each "%{terms}" and "%{privacy}"; link labels keep their
    // spaces as no-break spaces so no line breaks inside a link.
    static std::vector<TermsRun> runs(std::string_view text, std::string_view termsLabel,
                                      std::string_view privacyLabel);
    static std::vector<TermsRun> noticeRuns();

    // Where each wrapped line starts (UTF-16 units) at a width; none for an empty text.
    using LineStarts = std::function<std::vector<int>(double width)>;
    // The starts of lines 2, 3, … at the narrowest width that needs as many lines as `width`.
    static std::vector<int> balancedBreaks(const LineStarts &lineStarts, double width);
    // The UTF-8 text with a line feed at each break: a space just before a break becomes the
    // feed, otherwise one is inserted. Returns the new text and, per break, whether a
    // character was inserted (in break order), so styled runs can follow.
    struct Broken {
        std::string text;
        std::vector<int> insertedAt; // UTF-16 positions (in the original) where a feed was added
    };
    static Broken breakText(std::string_view text, const std::vector<int> &breaks);
};

} // namespace corvex
