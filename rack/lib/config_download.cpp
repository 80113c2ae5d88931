// The files of a configuration download: "/var/conf/config.tmp" is written
// through its own compressed stream and becomes the configuration by a rename.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "rack/lib/config_file.h"
#include "rack/lib/console_log.h"
#include "rack/lib/network_log.h"

// Null while no download is being written, which is how close_config_tmp_at knows there is nothing
// to close.
gzFile config_tmp_stream = nullptr;

int create_config_tmp_at(const char* path) {
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) {
        // From here on the stream owns the descriptor and gzclose will close it; it is closed by
        // hand only when gzdopen fails.
        config_tmp_stream = gzdopen(fd, "wb");
        if (config_tmp_stream)
            return fd;
        close(fd);
    }
    log_console("Can't create temporary config file");
    return -1;
}

int create_config_tmp() { return create_config_tmp_at(CONFIG_TMP_FILE); }

int close_config_tmp_at(const char* path) {
    if (!config_tmp_stream)
        return -1;
    // gzclose writes out the data still held by the compressor, so a full disk may show up only in
    // this result.
    int result = gzclose(config_tmp_stream) == Z_OK ? 0 : -1;
    config_tmp_stream = nullptr;
    // gzclose has closed the descriptor, so the file is opened again for fsync, which works on the
    // file and not on one descriptor's writes.
    int fd = open(path, O_RDONLY);
    if (fd < 0 || fsync(fd) != 0)
        result = -1;
    if (fd >= 0)
        close(fd);
    return result;
}

int close_config_tmp() { return close_config_tmp_at(CONFIG_TMP_FILE); }

int install_config_tmp_at(const char* tmp_path, const char* path) {
    // rename swaps the file in one step, so the download must be closed and synced before this.
    if (rename(tmp_path, path) != 0) {
        log_message("can't rename new config: %s", strerror(errno));
        return -1;
    }
    return 0;
}

int install_config_tmp() { return install_config_tmp_at(CONFIG_TMP_FILE, CONFIG_FILE); }

int remove_config_tmp() { return unlink(CONFIG_TMP_FILE); }

int remove_config() { return unlink(CONFIG_FILE); }
