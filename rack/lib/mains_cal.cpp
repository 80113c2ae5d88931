/*
 * Creates, reads and prints the mains calibration file and supplies default records. Reading a
 * missing file first writes one with defaults and then reads it back through the normal path. If
 * that write falls short, the partial file is removed and the defaults go straight into the block,
 * so the caller still has usable values. Progress and errors go to the console log.
 */
#include "rack/lib/mains_cal.h"

#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "rack/lib/console_log.h"

namespace {

// Each line meets its own calibration point: 173/180 * 230 - 253/18 = 207, and 0.8 * 260 + 23 =
// 231.
constexpr mains_cal_record single_point_defaults = {173.0 / 180.0, -253.0 / 18.0, 230, 207,
                                                    0.8,           23.0,          260, 231};
constexpr mains_cal_record two_point_defaults = {0.9949, -15.7436, 180, 160,
                                                 0.8492, 11.4286,  260, 233};

int clamp_channels(int channels) {
    return channels < 0 ? 0 : channels > MAINS_CHANNELS ? MAINS_CHANNELS : channels;
}

FILE* open_for_writing(const char* path) {
    log_console("Trying to create file");
    FILE* file = fopen(path, "wb");
    if (!file)
        log_console("Can't create file %s!\n", path);
    return file;
}

// A file left short by a full disk would read back as zeros on the next start.
void remove_partial_file(const char* path) {
    // lstat does not follow links, so a symbolic link or a device node under this name is left in
    // place.
    struct stat status;
    if (lstat(path, &status) == 0 && S_ISREG(status.st_mode))
        unlink(path);
}

}  // namespace

void cal_defaults(mains_cal_record* record, int type) {
    *record = type == 0 ? single_point_defaults : two_point_defaults;
}

// Writes the records before the type word, the reverse of their order in the block, so the block
// cannot be written in one piece.
int cal_file_create(const char* path, const mains_cal_block* block, int channels) {
    channels = clamp_channels(channels);
    FILE* file = open_for_writing(path);
    if (!file)
        return -1;
    log_console("Writing records");
    size_t written = fwrite(block->channel, sizeof(mains_cal_record), (size_t)channels, file);
    if (written < (size_t)channels) {
        log_console("error writing sline parms");
        fclose(file);
        return (int)written;
    }
    if (fwrite(&block->type, sizeof block->type, 1, file) != 1) {
        log_console("error writing cal_type");
        fclose(file);
        return 0;
    }
    log_console("closing calibration file");
    // stdio may still hold data in its buffer, so a full disk can first show up in fclose.
    return fclose(file) == 0 ? 1 : 0;
}

// The result counts complete records; cal_file_read takes 0 as the sign of a failed write.
int cal_file_write(const char* path, int channels) {
    mains_cal_record record;
    cal_defaults(&record, 0);
    int32_t type = 0;
    FILE* file = open_for_writing(path);
    if (!file)
        return 1;
    log_console("Writing records");
    int count = 0;
    for (int i = 0; i < channels; i++)
        count += fwrite(&record, sizeof record, 1, file) == 1;
    bool type_written = fwrite(&type, sizeof type, 1, file) == 1;
    log_console("closing calibration file");
    // A record that did not reach the disk is not counted as written.
    if (fclose(file) != 0 || !type_written)
        return 0;
    return count;
}

int cal_file_read(const char* path, mains_cal_block* block, int channels) {
    channels = clamp_channels(channels);
    FILE* file = fopen(path, "rb");
    if (!file) {
        log_console("File %s not found!\n", path);
        if (cal_file_write(path, channels) == 0) {
            // The unit goes on with the factory calibration instead of stopping.
            log_console("Can't create file '%s' !\n", path);
            remove_partial_file(path);
            memset(block, 0, sizeof *block);
            for (int i = 0; i < MAINS_CHANNELS; i++)
                cal_defaults(&block->channel[i], 0);
            return 1;
        }
        // The new file is read like any other, so the block gets what is really in it.
        file = fopen(path, "rb");
        if (!file)
            return 1;
    }
    memset(block, 0, sizeof *block);
    // A short file is logged and the result is still 0; records it lacks keep the zeros set above.
    if (fread(block->channel, sizeof(mains_cal_record), (size_t)channels, file) < (size_t)channels)
        log_console("Error reading mains calibration file info'%s' !\n", path);
    if (fread(&block->type, sizeof block->type, 1, file) != 1)
        log_console("Error reading mains calibration type !\n");
    fclose(file);
    return 0;
}

void cal_print(const mains_cal_record* record) {
    log_console(" m1  : %f", record->m1);
    log_console(" b1  : %f", record->b1);
    log_console(" u1  : %d", record->u1);
    // Just the low byte of the converter reading is shown: a stored 0x1CF prints as 207.
    log_console(" ad1 : %d\n", record->ad1 & 0xFF);
    log_console(" m2  : %f", record->m2);
    log_console(" b2  : %f", record->b2);
    log_console(" u2  : %d", record->u2);
    log_console(" ad2 : %d\n\n", record->ad2 & 0xFF);
}
