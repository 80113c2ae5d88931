// The mains calibration file "/var/conf/mains.cal": the channels' records,
// then the type word, with no header.
#pragma once
#include "rack/lib/mains_cal_record.h"

#define MAINS_CAL_FILE "/var/conf/mains.cal"

// Type 0 defaults for type 0, type 1 defaults for any other type.
void cal_defaults(mains_cal_record* record, int type);
// Writes the file from a block. 1 written; -1 not created; the number of
// records written when short; 0 when the type word was not written.
int cal_file_create(const char* path, const mains_cal_block* block, int channels);
// Writes n type-0 default records and type word 0: records written, or 1
// when the file cannot be created.
int cal_file_write(const char* path, int channels);
// Reads the file into the block, creating a default file when missing.
// 0 read; 1 unreadable (the block then holds the type-0 defaults when no
// file could be made, else stays as it was).
int cal_file_read(const char* path, mains_cal_block* block, int channels);
void cal_print(const mains_cal_record* record);
