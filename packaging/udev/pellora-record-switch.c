// SPDX-License-Identifier: GPL-3.0-or-later
/* Records a switch that udev has seen, so that the programs list it as installed while it is
 * unplugged. The udev rule passes the device's path, and the serial number is read from sysfs
 * here: udev would strip trailing blanks from it and replace punctuation, and the record must
 * name the switch exactly as the programs open it. The serial number is text from the device,
 * so it becomes a file name only when it is a plain one, and nothing on the way to the record
 * folder may redirect the write. Written in C rather than shell because only the system calls
 * give creation without following symbolic links, and the serial number stays a string of
 * bytes that nothing splits, expands or interprets. */
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

enum { MaxSerialNumberLength = 64 };
/* Devices can report any serial number, so the records are bounded: past this many, a new
 * serial number is not recorded. */
enum { MaxRecords = 1000 };
/* The longest plain serial number, its line end, and one byte more that shows a longer value. */
enum { SerialNumberReadLimit = MaxSerialNumberLength + 2 };

/* The record folder, /var/lib/pellora/installed, one component at a time. Only the last two
 * are created: at early boot a separate /var may not be mounted yet, and a record written
 * beneath its mount point would be hidden. */
static const char* const RecordFolder[] = {"var", "lib", "pellora", "installed"};
enum {
    FirstCreatedComponent = 2,
    RecordFolderDepth = sizeof RecordFolder / sizeof RecordFolder[0]
};
/* Beside the record folder while it is full and that has been logged, so that it is logged
 * once. */
static const char* const FullMark = "installed-full";

static int IsDotOrDotDot(const char* name, size_t length) {
    return (length == 1 || length == 2) && strncmp(name, "..", length) == 0;
}

/* A device below /sys/devices, with no "." or ".." component that could lead out of it. */
static int IsDevicePath(const char* devpath) {
    static const char Prefix[] = "/devices/";
    if (strncmp(devpath, Prefix, sizeof Prefix - 1) != 0)
        return 0;
    for (const char* component = devpath + 1; component;) {
        const char* end = strchr(component, '/');
        const size_t length = end ? (size_t)(end - component) : strlen(component);
        if (IsDotOrDotDot(component, length))
            return 0;
        component = end ? end + 1 : NULL;
    }
    return 1;
}

/* Printable ASCII without "/", not "." or "..", 1 to 64 bytes. */
static int IsPlainSerialNumber(const char* text, size_t length) {
    if (length == 0 || length > MaxSerialNumberLength || IsDotOrDotDot(text, length))
        return 0;
    for (size_t i = 0; i < length; ++i) {
        const unsigned char c = (unsigned char)text[i];
        if (c < 0x20 || c > 0x7e || c == '/')
            return 0;
    }
    return 1;
}

/* Reads the device's sysfs attribute "serial" without its line end. Returns 0 unless it holds a
 * plain serial number: a device without one, or gone already, is not recorded. */
static int ReadSerialNumber(const char* devpath, char serial[SerialNumberReadLimit + 1]) {
    char path[PATH_MAX];
    const int length = snprintf(path, sizeof path, "/sys%s/serial", devpath);
    if (length < 0 || (size_t)length >= sizeof path)
        return 0;
    const int file = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (file < 0)
        return 0;
    size_t size = 0;
    ssize_t got = 0;
    while (size < SerialNumberReadLimit &&
           (got = read(file, serial + size, SerialNumberReadLimit - size)) > 0)
        size += (size_t)got;
    close(file);
    if (got < 0)
        return 0;
    /* The kernel ends the value with one line end; any other belongs to the value. */
    if (size > 0 && serial[size - 1] == '\n')
        --size;
    serial[size] = '\0';
    return IsPlainSerialNumber(serial, size);
}

/* Opens the first components of the record folder, creating its own folders when missing,
 * without following a symbolic link in any component below the root. */
static int OpenFolder(size_t depth) {
    int folder = open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (size_t i = 0; folder >= 0 && i < depth; ++i) {
        int next = -1;
        if (i < FirstCreatedComponent || mkdirat(folder, RecordFolder[i], 0755) == 0 ||
            errno == EEXIST)
            next = openat(folder, RecordFolder[i], O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        close(folder);
        folder = next;
    }
    return folder;
}

/* The number of records, counted up to MaxRecords, so that a folder filled by other means
 * costs no more to read. */
static size_t CountRecords(int folder) {
    DIR* dir = fdopendir(openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    size_t count = 0;
    if (!dir)
        return MaxRecords;
    for (const struct dirent* entry; count < MaxRecords && (entry = readdir(dir));)
        if (!IsDotOrDotDot(entry->d_name, strlen(entry->d_name)))
            ++count;
    closedir(dir);
    return count;
}

enum RecordResult { Recorded, RecordedBefore, FolderFull, RecordFailed };

/* Records the serial number unless it is recorded already or the folder is full. */
static enum RecordResult Record(int folder, const char* serial) {
    struct stat existing;
    if (fstatat(folder, serial, &existing, AT_SYMLINK_NOFOLLOW) == 0)
        return RecordedBefore;
    if (CountRecords(folder) >= MaxRecords)
        return FolderFull;
    /* O_EXCL never follows a symbolic link; an entry that exists already is the record. */
    const int record =
        openat(folder, serial, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (record < 0)
        return errno == EEXIST ? RecordedBefore : RecordFailed;
    close(record);
    return Recorded;
}

/* A full folder is logged once, until it has had room again: the mark beside the folder says
 * that it has been logged. */
static void NoteFullness(int parent, enum RecordResult result) {
    if (result == Recorded) {
        unlinkat(parent, FullMark, 0);
    } else if (result == FolderFull) {
        const int mark =
            openat(parent, FullMark, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (mark < 0 && errno == EEXIST)
            return;
        if (mark >= 0)
            close(mark);
        syslog(LOG_WARNING,
               "/var/lib/pellora/installed holds %d records, the most it keeps: switches with new "
               "serial numbers are not recorded until records there are deleted",
               (int)MaxRecords);
    }
}

int main(int argc, char** argv) {
    char serial[SerialNumberReadLimit + 1];
    if (argc != 2 || !IsDevicePath(argv[1]) || !ReadSerialNumber(argv[1], serial))
        return 0;

    umask(022);
    const int parent = OpenFolder(RecordFolderDepth - 1);
    const int folder = parent < 0 ? -1 : OpenFolder(RecordFolderDepth);
    if (folder < 0) {
        perror("pellora-record-switch: record folder /var/lib/pellora/installed");
        if (parent >= 0)
            close(parent);
        return 1;
    }
    /* Helpers for several switches may run at once; each counts the records alone. */
    flock(folder, LOCK_EX);
    const enum RecordResult result = Record(folder, serial);
    if (result == RecordFailed)
        perror("pellora-record-switch: record");
    NoteFullness(parent, result);
    close(folder);
    close(parent);
    return result == RecordFailed ? 1 : 0;
}
