/*
 * Gathers what the receiver knows of its display, host, addresses and capabilities into one
 * mw_bonjour_inputs and hands it to mw_bonjour_publish with the listen port. Publishing and
 * withdrawing work on the same state, r->bonjour. The inputs are built afresh on each call, so a
 * changed address or presenter shows at the next publish.
 */
#include "receiver/program/bonjour_glue.h"

#include "platform/sysinfo/sysinfo.h"
#include "receiver/base/host_name.h"
#include "receiver/base/lang.h"
#include "receiver/link/addresses.h"

#include <cstdio>
#include <cstring>
#include <unistd.h>

void mw_main_panel_text(mw_receiver *r, char *buf, size_t size) {
    mw_disp_info info{};
    // A display without get_info, a failed call and a zero width or height all end in the default
    // text. A 2560 by 1440 panel named "Panel" gives "2560 x 1440 px (Panel)".
    if (MW_OP(r->ops.display, get_info, -1, r->display, &info) == 0 && info.pixel_width &&
        info.pixel_height) {
        snprintf(buf, size, "%u x %u px (%s)", info.pixel_width, info.pixel_height, info.name);
        return;
    }
    snprintf(buf, size, "%s", mw_lang_tr("receiver.panel.default"));
}

void mw_main_bonjour_publish(mw_receiver *r) {
    // The texts start empty because the test of computer[0] below must also work when nothing
    // wrote a name.
    char panel[320], uuid[64] = "", computer[256] = "", model[64] = "", os[32] = "";
    mw_main_panel_text(r, panel, sizeof panel);
    MW_OPV(r->ops.windows, display_uuid, uuid, sizeof uuid);
    MW_OPV(r->ops.display, computer_name, computer, sizeof computer);
    if (!computer[0]) mw_host_short_name_system(computer, sizeof computer);
    mw_sysctl_text("hw.model", model, sizeof model);
    mw_sysctl_text("kern.osproductversion", os, sizeof os);
    mw_disp_info info{};
    bool sized = MW_OP(r->ops.display, get_info, -1, r->display, &info) == 0;

    mw_bonjour_inputs in{};
    in.name = r->receiver_name[0] ? r->receiver_name : "Marlowave Display";
    in.display_uuid = uuid;
    in.computer = computer;
    in.listen_any = r->listen_any;
    in.primary = r->network_text;
    // The indexes are a fixed order shared with whoever fills r->addresses.
    in.bridge = r->addresses[0];
    in.usb_ncm = r->addresses[1];
    in.lan = r->addresses[2];
    in.ethernet = r->addresses[3];
    in.wifi = r->addresses[4];
    in.usb_link = r->usb_link_on;
    // Descriptor 0 is valid, so only a negative one means closed.
    in.usb_listener_open = r->usb_listen_fd >= 0;
    in.usb_ifindex = r->usb_ifindex;
    in.usb_address = r->usb_address;
    in.bridge_ifindex = r->listen_any ? 0 : mw_net_bridge_ifindex();
    in.panel = panel;
    in.model = model;
    in.os = os;
    in.hevc_decode = MW_OP(r->ops.media, dec_hevc_hardware, false);
    in.tile_presenter = r->presenter != nullptr;
    // The mode the Mac will be drawing for, which differs from the panel's pixels on a scaled mode.
    in.panel_width = sized ? info.mode_width : 0;
    in.panel_height = sized ? info.mode_height : 0;
    mw_bonjour_publish(&r->bonjour, &in, r->listen_port);
}

void mw_bonjour_withdraw(mw_receiver *r) {
    mw_bonjour_records_withdraw(&r->bonjour);
}
