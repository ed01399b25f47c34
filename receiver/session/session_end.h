// The end of a session: every module that took part is put back in a fixed order, so that the
// receiver is left with no socket, no live session, capture off, the control mode "off" and the
// ready texts shown. Main thread only.
#pragma once

#include "receiver/session/receiver.h"

void mw_session_end(mw_receiver *r);
// The ready screen's texts in the current language.
void mw_ready_texts(mw_receiver *r);
