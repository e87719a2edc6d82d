// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/program_runner.h"
#include "tests/support/scratch_folder.h"
#include "tray/version_info.h"

#include <QTest>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace pellora {

namespace {

using Block = std::vector<uint8_t>;

// Reads a little-endian 16-bit word: the byte at `at` is the low half and the next byte the high
// half, so bytes 0x01 0x00 give 1. There is no bounds check, so `at + 1` must lie inside the
// block.
uint16_t WordAt(const Block& block, size_t at) {
    return block[at] | block[at + 1] << 8;
}

// Inverse of WordAt: stores the low byte first, then the high byte; callers passing wider values
// keep only their low 16 bits.
void SetWordAt(Block& block, size_t at, uint16_t word) {
    block[at] = static_cast<uint8_t>(word);
    block[at + 1] = static_cast<uint8_t>(word >> 8);
}

// Offsets in the standard layout: string table after "StringFileInfo", first entry after
// the table's key "040904E4".
constexpr size_t StringTable = 128, FirstEntry = 152;

// Steps from the first string entry to the entry numbered `index` by reading each entry's leading
// length word and rounding the end up to the next multiple of 4. For example, an entry at 152 with
// length 42 ends at 194, and (194 + 3) & ~3 gives 196. Index 0 returns FirstEntry unchanged.
size_t EntryOffset(const Block& block, int index) {
    size_t at = FirstEntry;
    for (int i = 0; i < index; ++i)
        at = (at + WordAt(block, at) + 3) & ~size_t(3);
    return at;
}

// A fresh, writable copy of the built VersionBlock, so each test or damage case can change bytes
// without touching the shared original.
Block Built() {
    return Block(VersionBlock, VersionBlock + VersionBlockSize);
}

// True only when all eleven string fields are empty and all four file version numbers are zero,
// the state of a default-constructed VersionInfo.
bool IsCleared(const VersionInfo& info) {
    for (const std::string* text :
         {&info.LanguageKey, &info.CompanyName, &info.FileDescription, &info.FileVersion,
          &info.InternalName, &info.LegalCopyright, &info.LegalTrademarks, &info.OriginalFilename,
          &info.ProductName, &info.ProductVersion, &info.Comments})
        if (!text->empty())
            return false;
    return info.FileMajor == 0 && info.FileMinor == 0 && info.FileRelease == 0 &&
           info.FileBuild == 0;
}

} // namespace

class VersionInfoTest : public QObject {
    Q_OBJECT
private slots:
    // The parse of the built block must succeed, and the program's own version from ProgramVersion
    // must then carry the values the build put into that block.
    void ReadsTheBuiltBlock() {
        QVERIFY(ParseVersionInfo(VersionBlock, VersionBlockSize));
        const VersionInfo& info = ProgramVersion();
        QCOMPARE(info.FileMajor, 1);
        QCOMPARE(info.FileMinor, 0);
        QCOMPARE(info.FileRelease, 1);
        QCOMPARE(info.FileBuild, 1);
        QCOMPARE(info.LanguageKey, "040904E4");
        QCOMPARE(info.CompanyName, "Pellora Systems");
        QCOMPARE(info.FileDescription, "Pellora TNA Application");
        QCOMPARE(info.FileVersion, "1.0.1.1");
        QCOMPARE(info.InternalName, "");
        QCOMPARE(info.LegalCopyright, "Copyright (C) 2026 Pellora Systems");
        QCOMPARE(info.LegalTrademarks, "");
        QCOMPARE(info.OriginalFilename, "Pellora");
        QCOMPARE(info.ProductName, "Pellora");
        QCOMPARE(info.ProductVersion, "1.0.0.0");
        QCOMPARE(info.Comments, "");

        // The fixed product version, which the reader does not take, is 1.0.1.1 as well.
        const Block block = Built();
        // Each half of the fixed product version is two words with the high word second: words at
        // 58 and 56 give 0x0001 << 16 | 0x0000, that is 1.0, and words at 62 and 60 give
        // 0x00010001, that is 1.1, so together 1.0.1.1.
        QCOMPARE(WordAt(block, 58) << 16 | WordAt(block, 56), 0x00010000);
        QCOMPARE(WordAt(block, 62) << 16 | WordAt(block, 60), 0x00010001);
    }

    // Copying the block one byte into a larger buffer hands the parser an odd start address, which
    // catches any read of a 16-bit or 32-bit word through a cast pointer.
    void ReadsABlockAtAnOddAddress() {
        // The walker reads bytes, never assumes aligned words.
        Block shifted(VersionBlockSize + 1);
        std::copy(VersionBlock, VersionBlock + VersionBlockSize, shifted.begin() + 1);
        const std::optional<VersionInfo> read =
            ParseVersionInfo(shifted.data() + 1, VersionBlockSize);
        QVERIFY(read);
        const VersionInfo& info = *read;
        QCOMPARE(info.FileVersion, "1.0.1.1");
    }

    // Each pair of version words stores the lower-ranked number first: minor at 48 before major at
    // 50, and build at 52 before release at 54. Four distinct values show that each field comes
    // from its own word.
    void ReadsTheFileVersionWordsInPlace() {
        // The built blocks have equal release and build numbers; distinct ones catch a swap.
        Block block = Built();
        SetWordAt(block, 48, 2); // minor
        SetWordAt(block, 50, 3); // major
        SetWordAt(block, 52, 4); // build
        SetWordAt(block, 54, 5); // release
        const std::optional<VersionInfo> read = ParseVersionInfo(block.data(), block.size());
        QVERIFY(read);
        const VersionInfo& info = *read;
        QCOMPARE(info.FileMajor, 3);
        QCOMPARE(info.FileMinor, 2);
        QCOMPARE(info.FileRelease, 5);
        QCOMPARE(info.FileBuild, 4);
    }

    void IgnoresBytesAfterTheBlock() {
        // A section taken out of a program file may end in padding.
        Block block = Built();
        // 64 bytes of 0xCC follow the block; the parse must still succeed, so the root's own
        // length, not the buffer size, has to bound the walk.
        block.resize(block.size() + 64, 0xCC);
        const std::optional<VersionInfo> read = ParseVersionInfo(block.data(), block.size());
        QVERIFY(read);
        const VersionInfo& info = *read;
        QCOMPARE(info.FileVersion, "1.0.1.1");
    }

    // One row per built program file, whose path comes from a build definition, with the strings
    // and numbers its version section must hold; the list gives major, minor, release and build in
    // that order.
    void ReadsTheBlockOutOfEachProgramFile_data() {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("fileVersion");
        QTest::addColumn<QString>("description");
        QTest::addColumn<QString>("internalName");
        QTest::addColumn<QString>("originalFilename");
        QTest::addColumn<QList<int>>("numbers"); // major, minor, release, build
        QTest::newRow("PLW") << PLW_FILE << "1.0.0.1"
                             << "Pellora Command Line Tool"
                             << "PLW"
                             << "PLW" << QList<int>{1, 0, 0, 1};
        // The tray application's row has an empty internal name, unlike the other two programs.
        QTest::newRow("Pellora") << PELLORA_FILE << "1.0.1.1"
                                 << "Pellora TNA Application"
                                 << ""
                                 << "Pellora" << QList<int>{1, 0, 1, 1};
        QTest::newRow("PLW_Serializer") << PLW_SERIALIZER_FILE << "1.0.0.1"
                                        << "Pellora device USB serial number programming"
                                        << "PLW Serializer"
                                        << "PLW_Serializer" << QList<int>{1, 0, 0, 1};
    }

    void ReadsTheBlockOutOfEachProgramFile() {
        QFETCH(QString, program);
        const ScratchFolder scratch;
        const std::string section = scratch / "version.bin";
        // objcopy writes only the pellora_version section as raw bytes into the scratch file;
        // standard error is merged so that a failure message carries objcopy's own complaint.
        const ProgramResult objcopy =
            RunProgram({"objcopy", "-O", "binary", "--only-section=pellora_version",
                        program.toStdString(), section},
                       {}, 30000, StandardError::Merged);
        // On a failed extraction, objcopy's output becomes the test's failure message.
        QVERIFY2(objcopy.ExitCode == 0, objcopy.Output.c_str());
        const std::optional<std::string> bytes = ReadBytes(section);
        QVERIFY(bytes);
        // The bytes are copied into a Block so the parser sees exactly the section's size.
        const Block block(bytes->begin(), bytes->end());

        const std::optional<VersionInfo> read = ParseVersionInfo(block.data(), block.size());
        QVERIFY(read);
        const VersionInfo& info = *read;
        QFETCH(QString, fileVersion);
        QFETCH(QString, description);
        QFETCH(QString, internalName);
        QFETCH(QString, originalFilename);
        QFETCH(QList<int>, numbers);
        QCOMPARE(info.FileMajor, numbers[0]);
        QCOMPARE(info.FileMinor, numbers[1]);
        QCOMPARE(info.FileRelease, numbers[2]);
        QCOMPARE(info.FileBuild, numbers[3]);
        QCOMPARE(info.LanguageKey, "040904E4");
        QCOMPARE(info.CompanyName, "Pellora Systems");
        QCOMPARE(info.FileDescription, description.toStdString());
        QCOMPARE(info.FileVersion, fileVersion.toStdString());
        QCOMPARE(info.InternalName, internalName.toStdString());
        QCOMPARE(info.LegalCopyright, "Copyright (C) 2026 Pellora Systems");
        QCOMPARE(info.LegalTrademarks, "");
        QCOMPARE(info.OriginalFilename, originalFilename.toStdString());
        QCOMPARE(info.ProductName, "Pellora");
        QCOMPARE(info.ProductVersion, "1.0.0.0");
        QCOMPARE(info.Comments, "");
        // The fixed product version (not read) equals the file version.
        QCOMPARE(bytes->substr(56, 8), bytes->substr(48, 8));
    }

    // Each case damages a fresh copy of the built block in one way, and every one of them must
    // make ParseVersionInfo return nothing. Among them, "fewer than ten entries" shrinks the
    // table's length word so it ends where the tenth entry starts, leaving nine.
    void RefusesDamagedBlocks() {
        const struct {
            const char* Name;
            std::function<void(Block&)> Damage;
        } cases[] = {
            {"empty", [](Block& b) { b.clear(); }},
            {"cut inside the first header", [](Block& b) { b.resize(4); }},
            {"cut before the string information", [](Block& b) { b.resize(92); }},
            {"cut by one odd byte", [](Block& b) { b.resize(b.size() - 1); }},
            {"cut inside the last entry", [](Block& b) { b.resize(EntryOffset(b, 9) + 8); }},
            {"root length past the end", [](Block& b) { SetWordAt(b, 0, b.size() + 4); }},
            {"root length below its header", [](Block& b) { SetWordAt(b, 0, 5); }},
            {"root key changed", [](Block& b) { b[6] = 'X'; }},
            {"root length inside its key", [](Block& b) { SetWordAt(b, 0, 20); }},
            {"fixed information too short", [](Block& b) { SetWordAt(b, 2, 20); }},
            {"fixed information signature", [](Block& b) { b[40] ^= 0xFF; }},
            {"string information missing", [](Block& b) { b[98] = 'V'; }},
            {"string information past the root", [](Block& b) { SetWordAt(b, 92, WordAt(b, 0)); }},
            {"string table past its parent", [](Block& b) { SetWordAt(b, StringTable, 0xFFFF); }},
            {"entry past the table", [](Block& b) { SetWordAt(b, FirstEntry, 0xFFFF); }},
            {"entry length zero", [](Block& b) { SetWordAt(b, EntryOffset(b, 3), 0); }},
            {"fewer than ten entries",
             [](Block& b) { SetWordAt(b, StringTable, EntryOffset(b, 9) - StringTable); }},
            {"value without its zero at the entry's end",
             [](Block& b) {
                 // Entry 9 is the tenth and last string entry; its value is empty in the built
                 // block.
                 const size_t last = EntryOffset(b, 9); // Comments: an empty value
                 // The value length word sits two bytes into the entry; 40 characters is more than
                 // the entry holds.
                 SetWordAt(b, last + 2, 40);            // claims 40 characters
                 // The word that ended the empty value now holds a character, so no terminating
                 // zero is left inside the entry.
                 SetWordAt(b, last + 24, 'x');          // and its zero is gone
             }},
        };
        for (const auto& c : cases) {
            // Built again for each case so that one case's damage never carries into the next.
            Block block = Built();
            c.Damage(block);
            // An exact-size copy, so the address sanitizer sees any read past the end.
            const Block exact(block);
            // The case name becomes the failure message, showing which damage the parser accepted.
            QVERIFY2(!ParseVersionInfo(exact.data(), exact.size()), c.Name);
        }
        // What a program shows when its own block is damaged.
        QVERIFY(IsCleared(VersionInfo()));
    }
};

} // namespace pellora

// Runs the test slots with a non-GUI application object; the .moc include supplies the meta-object
// code for the Q_OBJECT class defined in this source file.
QTEST_GUILESS_MAIN(pellora::VersionInfoTest)
#include "version_info_test.moc"
