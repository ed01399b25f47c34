// The folders this machine shares with the Mac, as the preferences show them: one row each
// (name, path and the label that shows its state), made from what the SMB reader finds, and the
// label that sizes itself to its text in whole points.
#pragma once

#include "platform/smb/smb_shares.h"
#include "platform/ui/text_field.h"

#include <memory>
#include <string>
#include <vector>

// A label whose intrinsic size is its text's, both sides rounded up to whole points.
class CellSizedLabel : public mw::ui::TextField {
  public:
    CellSizedLabel(std::string text, mw::ui::Font font, mw::ui::DynamicColourRef colour);
    mw::ui::Size intrinsicContentSize() const override;
};

struct ShareRow {
    std::string name, path;
    std::shared_ptr<CellSizedLabel> state; // set when the row is shown
};

// Rows for the shares: only those with a path; an empty name becomes the path's last
// component; no row when that is empty too.
std::vector<ShareRow> mw_share_rows_from_shares(const std::vector<mw_smb_share> &shares);
// The shares the SMB reader finds now.
std::vector<ShareRow> mw_share_rows_read(void);
