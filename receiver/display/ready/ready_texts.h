// The ready window's texts, composed once per text pass and laid out by the card. Every text is
// valid UTF-8 (bad bytes already replaced) and cut at a whole character; an empty text is absent.
#pragma once

enum {
    MW_READY_TITLE_SIZE = 384, // 383 bytes of text
    MW_READY_LINE_SIZE = 320,  // 319 bytes
    MW_READY_NAME_SIZE = 128,  // 127 bytes
    MW_READY_LABEL_SIZE = 128,
};

struct mw_ready_texts {
    char title[MW_READY_TITLE_SIZE];
    char line[MW_READY_LINE_SIZE];
    int cable;
    char computer_name[MW_READY_NAME_SIZE];
    char cable_label[MW_READY_LABEL_SIZE];
    char connection[MW_READY_LABEL_SIZE];
    char name_label[MW_READY_LABEL_SIZE];
    int dark;
    int chinese;
    int updating;
    double progress;                         // 0..1
    char install_label[MW_READY_LABEL_SIZE]; // empty: no install button
};
