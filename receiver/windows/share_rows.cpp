/*
 * Turns the SMB reader's shares into preference rows and gives the rows a label sized in whole
 * points.
 */
#include "receiver/windows/share_rows.h"

#include <cmath>

CellSizedLabel::CellSizedLabel(std::string text, mw::ui::Font font, mw::ui::DynamicColourRef colour)
    : TextField(std::move(text), std::move(font), std::move(colour)) {}

mw::ui::Size CellSizedLabel::intrinsicContentSize() const {
    mw::ui::Size s = TextField::intrinsicContentSize();
    return {std::ceil(s.width), std::ceil(s.height)};
}

std::vector<ShareRow> mw_share_rows_from_shares(const std::vector<mw_smb_share> &shares) {
    std::vector<ShareRow> rows;
    for (const mw_smb_share &s : shares) {
        if (s.path.empty()) continue;
        std::string name = s.name;
        if (name.empty()) {
            std::string p = s.path;
            // Trailing slashes would leave an empty last component: "/srv/media//" is cut to
            // "/srv/media" and gives "media". The loop stops at one character, so "/" stays, gives
            // an empty name and gets no row.
            while (p.size() > 1 && p.back() == '/')
                p.pop_back();
            size_t slash = p.find_last_of('/');
            name = slash == std::string::npos ? p : p.substr(slash + 1);
        }
        if (name.empty()) continue;
        rows.push_back({name, s.path, nullptr});
    }
    return rows;
}

std::vector<ShareRow> mw_share_rows_read(void) {
    return mw_share_rows_from_shares(mw_smb_shares());
}
