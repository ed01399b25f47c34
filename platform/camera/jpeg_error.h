// libjpeg's default error handler exits the process: this one jumps back to the caller's
// setjmp instead. Only plain data may live in the frame that calls setjmp.
#pragma once

#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

struct mw_jpeg_error {
    jpeg_error_mgr mgr;
    jmp_buf back;
};

inline void mw_jpeg_fail(j_common_ptr info) {
    longjmp(reinterpret_cast<mw_jpeg_error *>(info->err)->back, 1);
}
