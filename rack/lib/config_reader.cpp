// Reading the configuration file into sysconfig, and its text for an upload.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include "rack/lib/area_lock.h"
#include "rack/lib/config_file.h"
#include "rack/lib/console_log.h"
#include "rack/lib/shared_areas.h"

namespace {

// Passed to lock_get by the configuration reader and by the upload loader, so both give up after
// the same number of attempts.
constexpr int lock_attempts = 5;
constexpr size_t refill_size = 512;
// Upper limit of one gzread request while the upload text is collected.
constexpr unsigned image_piece = 4096;

// The 512-byte buffer that gzread refills.
struct compressed_input {
    gzFile stream;
    unsigned char buffer[refill_size];
    // Number of valid bytes in buffer, with position as the index of the next one to hand out.
    // Both start at 0, so the first read_char call finds nothing left and refills.
    int fill = 0;
    int position = 0;
};

// Character source that read_config_text hands to parse_config_stream. It returns a byte as 0 to
// 255, -1 at a proper end of data and -2 after a read error. The buffer is unsigned so that a byte
// 0xFF comes back as 255 and cannot be taken for the end.
int read_char(void* context) {
    compressed_input* input = static_cast<compressed_input*>(context);
    if (input->position >= input->fill) {
        input->fill = gzread(input->stream, input->buffer, sizeof input->buffer);
        input->position = 0;
        if (input->fill == 0) {
            // zlib ends a truncated stream quietly and only notes the error.
            int error = Z_OK;
            gzerror(input->stream, &error);
            return error == Z_OK ? -1 : -2;
        }
        // A negative fill stays below position, so a further call would try gzread again instead
        // of handing out stale bytes.
        if (input->fill < 0)
            return -2;
    }
    return input->buffer[input->position++];
}

void release_or_exit(sysconfig* config) {
    if (!lock_release(config)) {
        log_console("Can't release lock");
        exit(1);
    }
}

}  // namespace

// Takes over fd and closes it on both paths: directly when gzdopen fails, since zlib has not
// adopted it then, and otherwise through gzclose.
int read_config_text(int fd, int network, config_text_summary* summary) {
    compressed_input input;
    input.stream = gzdopen(fd, "rb");
    if (!input.stream) {
        close(fd);
        log_console("Line %d: Read returned an error", 1);
        return -1;
    }
    int result = parse_config_stream(read_char, &input, network, summary);
    gzclose(input.stream);
    return result;
}

// The lock is held from before the file is opened until the parse is over, because parsing fills
// the shared configuration.
void read_config_from(const char* path, const char* fallback, int network) {
    sysconfig* config = config_memory;
    if (!lock_get(config, lock_attempts)) {
        log_console("Can't get lock");
        exit(1);
    }
    int fd = open(path, O_RDONLY);
    // Any failure to open the main file leads to the fallback, not just a missing file. A file
    // that opens but turns out damaged does not.
    if (fd < 0)
        fd = open(fallback, O_RDONLY);
    if (fd < 0) {
        log_console("No default configuration found on your system.");
        log_console("This is a serious problem. Please correct it.");
        exit(1);
    }
    // A read error keeps what was read before it: the unit must not stop.
    read_config_text(fd, network);
    release_or_exit(config);
}

void read_config(int network) { read_config_from(CONFIG_FILE, CONFIG_DEFAULT_FILE, network); }

// Gives -1 for anything but a regular file. A missing file is an expected case and passes without
// the message on stderr.
long file_size(const char* path) {
    struct stat status;
    if (stat(path, &status) != 0) {
        if (errno != ENOENT)
            fprintf(stderr, "Generic error on stat!\n");
        return -1;
    }
    return S_ISREG(status.st_mode) ? (long)status.st_size : -1;
}

// On success the caller owns the malloc'd block and must free it. It holds *length bytes of
// uncompressed text with no terminating zero. On failure the result is null and *length stays
// untouched.
char* load_config_image_from(const char* path, int* length) {
    sysconfig* config = config_memory;
    if (!lock_get(config, lock_attempts))
        return nullptr;
    char* image = nullptr;
    int fd = -1;
    gzFile stream = nullptr;
    size_t used = 0;
    if (file_size(path) == -1) {
        log_console("Can't get filesize");
        goto fail;
    }
    image = static_cast<char*>(malloc(CONFIG_IMAGE_SIZE));
    if (!image) {
        log_console("Can't get memory");
        goto fail;
    }
    fd = open(path, O_RDONLY);
    if (fd < 0) {
        log_console("Can't open file (%s)", strerror(errno));
        goto fail;
    }
    stream = gzdopen(fd, "rb");
    if (!stream) {
        close(fd);
        log_console("Error reading compressed file");
        goto fail;
    }
    for (;;) {
        size_t room = CONFIG_IMAGE_SIZE - used;
        if (room == 0) {
            // Text beyond the block would be cut silently: refuse it.
            char probe;
            if (gzread(stream, &probe, 1) != 0) {
                log_console("Config file bigger than %d bytes", CONFIG_IMAGE_SIZE);
                goto fail;
            }
            break;
        }
        // Asks for no more than the space left: with 1000 bytes of room the request is 1000, with
        // 9000 it is 4096.
        int got = gzread(stream, image + used, (unsigned)(room < image_piece ? room : image_piece));
        if (got < 0) {
            log_console("Error reading compressed file");
            goto fail;
        }
        if (got == 0)
            break;
        used += (size_t)got;
    }
    gzclose(stream);
    *length = (int)used;
    lock_release(config);
    return image;
// Shared exit for the failures after the lock was taken. A null stream or image means that step
// was not reached, and free accepts null. gzclose also closes fd.
fail:
    if (stream)
        gzclose(stream);
    free(image);
    lock_release(config);
    return nullptr;
}

char* load_config_image(int* length) { return load_config_image_from(CONFIG_FILE, length); }
