/* Records a switch that udev has seen, so that the programs list it as installed while it is
 * unplugged. The udev rule passes the device's serial number: that is text from the device,
 * so it becomes a file name only when it is a plain one, and nothing on the way to the record
 * folder may redirect the write. Written in C rather than shell because only the system calls
 * give creation without following symbolic links, and the argument stays one string of bytes
 * that nothing splits, expands or interprets. */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

enum { MaxSerialNumberLength = 64 };

/* The record folder, /var/lib/pellora/installed, one component at a time. Only the last two
 * are created: at early boot a separate /var may not be mounted yet, and a record written
 * beneath its mount point would be hidden. */
static const char* const RecordFolder[] = {"var", "lib", "pellora", "installed"};
enum { FirstCreatedComponent = 2 };

/* Printable ASCII without "/", not "." or "..", 1 to 64 bytes. */
static int IsPlainSerialNumber(const char* text) {
    const size_t length = strnlen(text, MaxSerialNumberLength + 1);
    if (length == 0 || length > MaxSerialNumberLength)
        return 0;
    if (strcmp(text, ".") == 0 || strcmp(text, "..") == 0)
        return 0;
    for (size_t i = 0; i < length; ++i) {
        const unsigned char c = (unsigned char)text[i];
        if (c < 0x20 || c > 0x7e || c == '/')
            return 0;
    }
    return 1;
}

/* Opens the record folder, creating its own folders when missing, without following a symbolic
 * link in any component below the root. */
static int OpenRecordFolder(void) {
    int folder = open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (size_t i = 0; folder >= 0 && i < sizeof RecordFolder / sizeof RecordFolder[0]; ++i) {
        int next = -1;
        if (i < FirstCreatedComponent || mkdirat(folder, RecordFolder[i], 0755) == 0 ||
            errno == EEXIST)
            next = openat(folder, RecordFolder[i], O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        close(folder);
        folder = next;
    }
    return folder;
}

int main(int argc, char** argv) {
    /* udev splits its command line at blanks, so a serial number with a blank arrives as
     * several arguments: none of them is the serial number. */
    if (argc != 2 || !IsPlainSerialNumber(argv[1]))
        return 0;

    umask(022);
    const int folder = OpenRecordFolder();
    if (folder < 0) {
        perror("pellora-record-switch: record folder /var/lib/pellora/installed");
        return 1;
    }
    /* O_EXCL never follows a symbolic link; an entry that exists already is the record. */
    const int record =
        openat(folder, argv[1], O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    const int failed = record < 0 && errno != EEXIST;
    if (failed)
        perror("pellora-record-switch: record");
    if (record >= 0)
        close(record);
    close(folder);
    return failed ? 1 : 0;
}
