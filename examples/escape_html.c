/*
 * escape_html: writes a file (or standard input) escaped for HTML text and attribute values.
 *
 *     escape_html [--slash] [FILE]
 *
 * With --slash the slash is escaped too (&#47;). A small, complete user of the Korvane escaping
 * library: a buffer is set up empty, an escaper appends to it, the caller uses its bytes (or
 * the input itself when the escaper says no change is needed), checks the out-of-memory state,
 * and frees the buffer.
 */
#include <korvane/escaping.h>
#include <stdio.h>
#include <string.h>

/* Reads the whole stream into `in`, a buffer that owns its bytes. Returns 0 or -1. */
static int read_all(FILE *stream, mox_buf *in) {
    char chunk[65536];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, stream)) > 0) {
        if (mox_buf_put(in, chunk, n) != 0) return -1; /* out of memory */
    }
    return ferror(stream) ? -1 : 0;
}

int main(int argc, char **argv) {
    int slash = 0;
    const char *path = NULL;
    FILE *stream = stdin;
    mox_buf in, out;
    int status = 0;

    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--slash") == 0) {
            slash = 1;
        } else if (path == NULL) {
            path = argv[i];
        } else {
            fprintf(stderr, "usage: escape_html [--slash] [FILE]\n");
            return 2;
        }
    }
    if (path != NULL && (stream = fopen(path, "rb")) == NULL) {
        perror(path);
        return 1;
    }

    mox_buf_init(&in, 0); /* empty, no allocation yet */
    mox_buf_init(&out, 0);
    if (read_all(stream, &in) != 0) {
        fprintf(stderr, "escape_html: cannot read the input\n");
        status = 1;
    } else if (korvane_escape_html0(&out, (const uint8_t *)in.bytes, in.length, slash)) {
        /* 1: `out` holds the whole escaped text, unless it ran out of memory on the way. */
        if (out.bytes == mox_buf__oom) {
            fprintf(stderr, "escape_html: out of memory\n");
            status = 1;
        } else {
            fwrite(out.bytes, 1, out.length, stdout);
        }
    } else {
        /* 0: nothing needed escaping; nothing was written to `out`: the input is the answer. */
        fwrite(in.bytes, 1, in.length, stdout);
    }
    mox_buf_free(&out); /* both buffers own their blocks until freed */
    mox_buf_free(&in);
    if (stream != stdin) fclose(stream);
    if (fflush(stdout) != 0) status = 1;
    return status;
}
