/*
 * version: prints the version of the Korvane escaping library that the program runs with and
 * the version of the header it was built with, and fails when they differ.
 *
 *     $ version
 *     library 0.1.0 (0x000100), header 0.1.0 (0x000100)
 *
 * A shared library of the same soname may be newer than the header; a program that needs a
 * function of a later release compares korvane_escaping_version_num() with
 * KORVANE_ESCAPING_MAKE_VERSION(...) at run time, and KORVANE_ESCAPING_VERSION_NUM in #if.
 */
#include <korvane/escaping.h>
#include <stdio.h>

int main(void) {
    const unsigned long runtime = (unsigned long)korvane_escaping_version_num();
    const unsigned long header = (unsigned long)KORVANE_ESCAPING_VERSION_NUM;
    printf("library %s (0x%06lx), header %s (0x%06lx)\n", korvane_escaping_version(), runtime,
           KORVANE_ESCAPING_VERSION_STRING, header);
    return runtime == header ? 0 : 1;
}
