// Files built to exhaust the engine: a workbook of many large sheets (each under the
// per-part cap), a picture far over the pixel limit, and the engine's own address-space
// limit with the client's answer to an item that meets it.
#include "analysis/mull_sidecar.h"
#include "analysis_test_support.h"
#include "documents.h"
#include "jobs_test_support.h"
#include "ocr.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>
#include <leptonica/allheaders.h>
#include <png.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

using namespace vemba;
using namespace vemba::testing;

namespace {

// An .xlsx whose `sheets` sheets each hold `sheetBytes` of numeric cells: compressed, some
// megabytes; read in full, hundreds of megabytes of text.
void writeSpreadsheetBomb(const QString& path, int sheets, qsizetype sheetBytes)
{
    const QByteArray cell = "<c><v>123</v></c>";
    QByteArray sheet = "<worksheet><sheetData><row>";
    sheet.reserve(sheetBytes + 64);
    while (sheet.size() < sheetBytes)
        sheet += cell;
    sheet += "</row></sheetData></worksheet>";
    static const QByteArray workbook = "<workbook><sheets/></workbook>";
    int error = 0;
    zip_t* zip = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_TRUE(zip);
    zip_file_add(zip, "xl/workbook.xml", zip_source_buffer(zip, workbook.constData(), zip_uint64_t(workbook.size()), 0),
                 ZIP_FL_OVERWRITE);
    for (int i = 1; i <= sheets; ++i) {
        const QByteArray name = "xl/worksheets/sheet" + QByteArray::number(i) + ".xml";
        zip_source_t* source = zip_source_buffer(zip, sheet.constData(), zip_uint64_t(sheet.size()), 0);
        const zip_int64_t index = zip_file_add(zip, name.constData(), source, ZIP_FL_OVERWRITE);
        ASSERT_GE(index, 0);
        zip_set_file_compression(zip, zip_uint64_t(index), ZIP_CM_DEFLATE, 1);
    }
    ASSERT_EQ(zip_close(zip), 0);
}

// Runs `work` in a child process whose address space may grow by `headroom` bytes at most,
// and answers its exit code (a fault or a kill answers -1).
int exitCodeWithin(qint64 headroom, const std::function<int()>& work)
{
    const pid_t pid = fork();
    if (pid == 0) {
        QFile status(QStringLiteral("/proc/self/status"));
        qint64 vmKb = 0;
        if (status.open(QIODevice::ReadOnly))
            for (const QByteArray& line : status.readAll().split('\n'))
                if (line.startsWith("VmSize:"))
                    vmKb = line.mid(7).trimmed().split(' ').value(0).toLongLong();
        const rlimit limit{rlim_t(vmKb * 1024 + headroom), rlim_t(vmKb * 1024 + headroom)};
        setrlimit(RLIMIT_AS, &limit);
        int code = 2;
        try {
            code = work();
        }
        catch (...) {
            code = 3;
        }
        _exit(code);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A grey PNG, black on the left half and white on the right, written row by row (in
// Adam7's seven passes when interlaced).
void writeHalfAndHalfPng(const QString& path, png_uint_32 width, png_uint_32 height, bool interlaced = false)
{
    FILE* fp = std::fopen(QFile::encodeName(path).constData(), "wb");
    ASSERT_TRUE(fp);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, fp);
    png_set_compression_level(png, 1);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_GRAY,
                 interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    const int passes = png_set_interlace_handling(png);
    std::vector<png_byte> row(width, 0);
    std::fill(row.begin() + width / 2, row.end(), png_byte(255));
    for (int pass = 0; pass < passes; ++pass)
        for (png_uint_32 y = 0; y < height; ++y)
            png_write_row(png, row.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    std::fclose(fp);
}

// The same picture as a binary PGM, a format neither the PNG nor the JPEG road reads.
void writeHalfAndHalfPgm(const QString& path, int width, int height)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("P5\n" + QByteArray::number(width) + ' ' + QByteArray::number(height) + "\n255\n");
    const QByteArray row = QByteArray(width / 2, '\0') + QByteArray(width - width / 2, '\xff');
    for (int y = 0; y < height; ++y)
        file.write(row);
}

} // namespace

TEST(EngineBombs, ASpreadsheetOfManyLargeSheetsIsReadOnlyUpToTheTextBudget)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("bomb.xlsx"));
    // 24 sheets of 48 MB: each under the 64 MB part cap; their text together far beyond
    // the room the child below is given.
    writeSpreadsheetBomb(path, 24, qsizetype(48) << 20);
    ASSERT_LT(QFileInfo(path).size(), qint64(16) << 20);
    const int code = exitCodeWithin(qint64(768) << 20, [&] {
        const std::optional<QString> text = mull::documentText(path, {}, 1000);
        return text && text->size() <= 1000 && text->startsWith(QStringLiteral("123 123")) ? 0 : 1;
    });
    EXPECT_EQ(code, 0) << "reading went on past the budget (or found no text)";
}

TEST(EngineBombs, APictureOverThePixelLimitIsDecodedReducedFromItsHeaderSize)
{
    QTemporaryDir dir;
    const struct {
        const char* name;
        std::function<void(const QString&)> write;
    } pictures[] = {
        {"huge.png", [](const QString& p) { writeHalfAndHalfPng(p, 9000, 5000); }},
        {"interlaced.png", [](const QString& p) { writeHalfAndHalfPng(p, 9000, 5000, true); }},
        {"huge.pgm", [](const QString& p) { writeHalfAndHalfPgm(p, 9000, 5000); }},
    };
    for (const auto& picture : pictures) {
        SCOPED_TRACE(picture.name);
        const QString path = dir.filePath(QString::fromLatin1(picture.name));
        picture.write(path); // 45 megapixels
        Pix* pix = mull::readPictureWithin(path, 40'000'000);
        ASSERT_TRUE(pix);
        EXPECT_EQ(pixGetWidth(pix), 4500);
        EXPECT_EQ(pixGetHeight(pix), 2500);
        EXPECT_EQ(pixGetDepth(pix), 8);
        l_uint32 left = 7, right = 7;
        pixGetPixel(pix, 10, 1200, &left);
        pixGetPixel(pix, 4400, 1200, &right);
        EXPECT_EQ(left, 0u);
        EXPECT_EQ(right, 255u);
        pixDestroy(&pix);
        QFile::remove(path);
    }

    // Within the limit the picture is read as it is.
    const QString small = dir.filePath(QStringLiteral("small.png"));
    writeHalfAndHalfPng(small, 300, 200);
    Pix* pix = mull::readPictureWithin(small, 40'000'000);
    ASSERT_TRUE(pix);
    EXPECT_EQ(pixGetWidth(pix), 300);
    pixDestroy(&pix);
}

TEST(EngineBombs, TheEngineRunsUnderAnAddressSpaceLimit)
{
    QProcess engine;
    engine.start(QStringLiteral(MULL_ENGINE), {QStringLiteral("classify"), QStringLiteral("--serve"),
                                               QStringLiteral("--compact"), QStringLiteral("--offline")});
    ASSERT_TRUE(engine.waitForStarted());
    engine.write("{\"kind\":\"string\",\"text\":\"hello there\"}\n");
    // Its answer says it has set itself up.
    ASSERT_TRUE(engine.waitForReadyRead(20'000));
    QFile limits(QStringLiteral("/proc/%1/limits").arg(engine.processId()));
    ASSERT_TRUE(limits.open(QIODevice::ReadOnly));
    QByteArray line;
    for (const QByteArray& l : limits.readAll().split('\n'))
        if (l.startsWith("Max address space"))
            line = l.simplified();
    EXPECT_EQ(line, QByteArray("Max address space 2147483648 unlimited bytes"));
    engine.closeWriteChannel();
    engine.waitForFinished();
}

TEST(EngineBombs, AnItemThatMeetsTheEnginesMemoryLimitIsNotTriedAgain)
{
    QTemporaryDir dir;
    qputenv("FAKE_MULL_DIR", dir.path().toUtf8());
    auto write = [&](const char* name, const QByteArray& bytes) {
        QFile f(dir.filePath(QString::fromLatin1(name)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    };
    write("serve_mode", "file");
    write("serve_reply", "{\"error\":\"memory limit\"}\n");
    ManualClock clock;
    ManualScheduler scheduler{clock};
    MullSidecar client(QStringLiteral(FAKE_MULL), scheduler);
    Answer<std::optional<MullResult>> answer;
    client.classifyPath(dir.filePath(QStringLiteral("bomb.xlsx")), QStringLiteral("file"), true, false, false, false,
                        false, answer.sink());
    ASSERT_TRUE(answer.wait());
    ASSERT_TRUE(*answer.value);
    EXPECT_TRUE((*answer.value)->overLimit);
    // No one-shot run after it: that would only meet the limit again.
    QFile calls(dir.filePath(QStringLiteral("calls")));
    ASSERT_TRUE(calls.open(QIODevice::ReadOnly));
    EXPECT_FALSE(calls.readAll().contains("classify --compact --speed"));
}

TEST_F(JobsTest, AnItemThatMeetsTheEnginesMemoryLimitFailsAtOnceAndForGood)
{
    fakeFile("models_ready", "");
    fakeFile("serve_mode", "file");
    fakeFile("serve_reply", "{\"error\":\"memory limit\"}\n");
    fakeFile("oneshot_mode", "fail");
    seed({textItem(QStringLiteral("t1"), 1000, QStringLiteral("hello there"))});
    loadDesk();
    cycle();
    EXPECT_EQ(levelOf(QStringLiteral("t1")), 3) << "left alone after the first attempt";
    const int starts = int(calls().size());
    cycle();
    EXPECT_EQ(int(calls().size()), starts);
}
