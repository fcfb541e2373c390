// SPDX-License-Identifier: GPL-3.0-or-later
#include "output/certificate.h"

#include "protocol/valuerules.h"

#include <QSaveFile>
#include <QString>

#include <hpdf.h>

#include <algorithm>
#include <cstdio>
#include <utility>
#include <vector>

namespace tqm::ctl {

namespace {

// A4 in points, and the margins.
constexpr float kPageWidth = 595.0f;
// The pages are laid out from the top down: the first baseline sits at 842 - 50 = 792 points, and
// each line moves it 14 points lower.
constexpr float kPageHeight = 842.0f;
constexpr float kMargin = 50.0f;
constexpr float kLineHeight = 14.0f;
constexpr float kTextSize = 9.0f;
constexpr float kTitleSize = 16.0f;

// The first failure libharu reports; it goes on returning errors after it.
struct PdfErrors
{
    // Only the first error is kept, with its detail code. HPDF_OK in `first` means no error was
    // reported while the document was being made.
    HPDF_STATUS first = HPDF_OK;
    HPDF_STATUS detail = HPDF_OK;
};

// This is the handler given to HPDF_New, with `data` pointing at the PdfErrors of pdfBytes. Later
// calls are ignored, so the report names the error that started the chain rather than the errors
// that followed from it.
void recordError(HPDF_STATUS error, HPDF_STATUS detail, void *data)
{
    auto *errors = static_cast<PdfErrors *>(data);
    if (errors->first == HPDF_OK) {
        errors->first = error;
        errors->detail = detail;
    }
}

// The text of a record's field in the row: the CSV file's text.
std::string cell(const RecordRow &row, const char *name)
{
    // The record's field table is searched by CSV column name. A name that is not in the table
    // gives empty text, so the cell is printed blank instead of failing.
    for (const RecordField &field : recordFields()) {
        if (std::string(field.name) == name)
            return field.value(row).text;
    }
    return {};
}

struct Column
{
    const char *title;
    const char *field; // the record's field shown in it
    float width;
};

// The widths are in points and add up to 394. Rows start at the 50-point margin, so the result
// text begins at x = 444 and has about 100 points before the right margin at 545.
const std::vector<Column> kTrimColumns = {
    {"Channel", "channel", 38},
    {"Reference", "reference", 50},
    {"As found", "as_found", 44},
    {"Error", "error_as_found", 38},
    {"Verdict", "as_found_verdict", 74},
    {"Offset", "old_offset", 38},
    {"New", "new_offset", 34},
    {"As left", "as_left", 40},
    {"Error", "error_as_left", 38},
};

// These widths add up to 258, so each check row's result begins at x = 50 + 258 = 308.
const std::vector<Column> kCheckColumns = {
    {"Channel", "channel", 38},
    {"Check point", "check", 65},
    {"Reading", "check_reading", 55},
    {"Error", "check_error", 50},
    {"Std. dev.", "check_stddev", 50},
};

// A page being written, top down; a new page where the next line would not fit.
class PageWriter
{
public:
    // Both fonts are fetched once for the whole document. The constructor opens the first page, so
    // m_page is set before any text is written.
    explicit PageWriter(HPDF_Doc pdf)
        : m_pdf(pdf)
        , m_font(HPDF_GetFont(pdf, "Helvetica", "WinAnsiEncoding"))
        , m_bold(HPDF_GetFont(pdf, "Helvetica-Bold", "WinAnsiEncoding"))
    {
        newPage();
    }

    // The title moves down two lines, which leaves room below the larger 16-point type.
    void title(const std::string &text)
    {
        write(kMargin, text, m_bold, kTitleSize);
        m_y -= 2 * kLineHeight;
    }

    void line(const std::string &text, bool bold = false)
    {
        write(kMargin, text, bold ? m_bold : m_font, kTextSize);
        m_y -= kLineHeight;
    }

    void gap() { m_y -= kLineHeight / 2; }

    // Cells at the columns' places, and the result at the end of the row.
    void row(const std::vector<Column> &columns,
             const std::vector<std::string> &cells,
             const std::string &last,
             bool bold = false)
    {
        // Only table rows can start a new page; title and line write wherever m_y stands. A row
        // starts a new page once m_y falls below 64. The new page does not repeat the column
        // titles.
        if (m_y < kMargin + kLineHeight)
            newPage();
        float x = kMargin;
        for (std::size_t i = 0; i < columns.size(); ++i) {
            write(x, cells[i], bold ? m_bold : m_font, kTextSize);
            x += columns[i].width;
        }
        // The trailing text goes at x = margin plus the sum of every column width. `cells` must
        // hold at least as many entries as `columns`.
        write(x, last, bold ? m_bold : m_font, kTextSize);
        m_y -= kLineHeight;
    }

    // By the time this runs, the previous row has already lowered m_y. Adding kLineHeight brings
    // back that row's baseline, and the line is drawn 3 points below it, under the titles and
    // across the full text width.
    void rule()
    {
        HPDF_Page_SetLineWidth(m_page, 0.5f);
        HPDF_Page_MoveTo(m_page, kMargin, m_y + kLineHeight - 3);
        HPDF_Page_LineTo(m_page, kPageWidth - kMargin, m_y + kLineHeight - 3);
        HPDF_Page_Stroke(m_page);
    }

private:
    void newPage()
    {
        // A new page resets m_y to the top margin. Earlier pages keep what was written on them.
        m_page = HPDF_AddPage(m_pdf);
        HPDF_Page_SetSize(m_page, HPDF_PAGE_SIZE_A4, HPDF_PAGE_PORTRAIT);
        m_y = kPageHeight - kMargin;
    }

    void write(float x, const std::string &utf8, HPDF_Font font, float size)
    {
        // The texts were checked before the run; a character without a letter is
        // shown as '?' rather than as a wrong one.
        const std::string text = certificateText(utf8).value_or(
            QString::fromStdString(utf8).toLatin1().toStdString());
        // Each text is its own text object, because PDF only accepts a font and a position between
        // BeginText and EndText.
        HPDF_Page_BeginText(m_page);
        HPDF_Page_SetFontAndSize(m_page, font, size);
        HPDF_Page_TextOut(m_page, x, m_y, text.c_str());
        HPDF_Page_EndText(m_page);
    }

    HPDF_Doc m_pdf;
    HPDF_Font m_font;
    HPDF_Font m_bold;
    HPDF_Page m_page = nullptr;
    float m_y = 0;
};

// This returns one text per column, in column order, which is the order row() expects.
std::vector<std::string> cells(const RecordRow &row, const std::vector<Column> &columns)
{
    std::vector<std::string> texts;
    for (const Column &column : columns)
        texts.push_back(cell(row, column.field));
    return texts;
}

std::vector<std::string> titles(const std::vector<Column> &columns)
{
    std::vector<std::string> texts;
    for (const Column &column : columns)
        texts.push_back(column.title);
    return texts;
}

// Run-scope fields have the same value in every row, so the first row supplies them. The due date
// and the overdue flag are read from the record directly.
void writeHeader(PageWriter &page, const CalibrationRecord &record, const RecordRow &first)
{
    page.title("Calibration certificate");
    page.line("Module: identity " + cell(first, "id") + ", station " + cell(first, "station")
              + ", input " + cell(first, "type") + ", internal temperature "
              + cell(first, "module_temperature") + " \u00b0C at the start");
    page.line("Date: " + cell(first, "time"));
    std::string reference = "Reference standard: " + cell(first, "reference_id");
    // " (OVERDUE)" is added only when the flag is true. An empty flag counts as not overdue, and
    // that line is then also not bold.
    if (record.referenceDue)
        reference += ", calibration due " + *record.referenceDue
                     + (record.referenceOverdue.value_or(false) ? " (OVERDUE)" : "");
    page.line(reference, record.referenceOverdue.value_or(false));
    page.line("Technician: " + cell(first, "technician"));
    page.line("Tool: " + cell(first, "tool"));
    page.line("Method: " + cell(first, "samples") + " readings a point, " + cell(first, "interval")
              + " s apart; tolerance " + cell(first, "tolerance")
              + " \u00b0C, readings stable within " + cell(first, "max_spread")
              + " \u00b0C, resolution " + cell(first, "resolution") + " \u00b0C");
    page.line("Temperatures in \u00b0C; error = reading - reference.");
    page.gap();
}

void writeTrims(PageWriter &page, const std::vector<RecordRow> &rows)
{
    // Trim rows are the rows that have no check. Their result comes from ChannelRecord::result(),
    // not from a record field.
    page.row(kTrimColumns, titles(kTrimColumns), "Result", true);
    page.rule();
    for (const RecordRow &row : rows) {
        if (!row.check)
            page.row(kTrimColumns, cells(row, kTrimColumns), row.channel.result());
    }
    page.gap();
}

void writeChecks(PageWriter &page, const std::vector<RecordRow> &rows)
{
    // Check rows take their result from the "status" field, so it reads the same as in the CSV
    // file.
    page.row(kCheckColumns, titles(kCheckColumns), "Result", true);
    page.rule();
    for (const RecordRow &row : rows) {
        if (row.check)
            page.row(kCheckColumns, cells(row, kCheckColumns), cell(row, "status"));
    }
}

// The first error is written in hex, for example "libharu error 0x1025 (detail 0)". The text fits
// in 64 bytes.
std::string pdfError(const PdfErrors &errors)
{
    char text[64];
    std::snprintf(text,
                  sizeof text,
                  "libharu error 0x%04X (detail %u)",
                  static_cast<unsigned>(errors.first),
                  static_cast<unsigned>(errors.detail));
    return text;
}

// The document's bytes, or nothing with `error` set.
std::optional<std::string> pdfBytes(const CalibrationRecord &record, std::string &error)
{
    // The rows are worked out once and shared by both tables. A record with no rows gives a single
    // blank page with no header.
    const std::vector<RecordRow> rows = recordRows(record);
    PdfErrors errors;
    HPDF_Doc pdf = HPDF_New(recordError, &errors);
    if (!pdf) {
        error = "libharu could not start a document";
        return std::nullopt;
    }
    // The creator entry of the PDF's info is taken from the record's tool text.
    HPDF_SetCompressionMode(pdf, HPDF_COMP_ALL);
    HPDF_SetInfoAttr(pdf, HPDF_INFO_CREATOR, record.tool.c_str());
    PageWriter page(pdf);
    if (!rows.empty()) {
        writeHeader(page, record, rows.front());
        // A table, with its titles, is written only when at least one row of its kind exists.
        const bool trims = std::any_of(rows.begin(), rows.end(), [](const RecordRow &row) {
            return !row.check;
        });
        const bool checks = std::any_of(rows.begin(), rows.end(), [](const RecordRow &row) {
            return row.check != nullptr;
        });
        if (trims)
            writeTrims(page, rows);
        if (checks)
            writeChecks(page, rows);
    }
    std::optional<std::string> bytes;
    // The document is not saved once drawing has recorded an error, because libharu keeps
    // returning errors after the first one.
    if (errors.first == HPDF_OK && HPDF_SaveToStream(pdf) == HPDF_OK) {
        // The buffer is sized to the stream first. `size` goes in as the room available and comes
        // back as the number of bytes read, so a short read is caught.
        std::string contents(HPDF_GetStreamSize(pdf), '\0');
        HPDF_UINT32 size = static_cast<HPDF_UINT32>(contents.size());
        const HPDF_STATUS read = HPDF_ReadFromStream(pdf,
                                                     reinterpret_cast<HPDF_BYTE *>(contents.data()),
                                                     &size);
        // The whole stream read may say it reached its end.
        if ((read == HPDF_OK || read == HPDF_STREAM_EOF) && size == contents.size())
            bytes = std::move(contents);
        else
            error = "libharu could not hand over the document";
    }
    // When no message has been set yet, the handler's first error becomes the reason.
    if (!bytes && error.empty())
        error = pdfError(errors);
    // The document is freed on every path once HPDF_New has succeeded; `bytes` is a separate
    // string.
    HPDF_Free(pdf);
    return bytes;
}

} // namespace

std::optional<std::string> certificateText(const std::string &utf8)
{
    const QString text = QString::fromStdString(utf8);
    // The text is checked one UTF-16 unit at a time. '°' (U+00B0) passes, while '€' (U+20AC) or
    // any character written with surrogates makes the result empty.
    for (const QChar c : text) {
        // Latin-1's letters; its controls 80 to 9F would be other signs in the font.
        if (c.unicode() > 0xFF || (c.unicode() >= 0x80 && c.unicode() < 0xA0))
            return std::nullopt;
    }
    return text.toLatin1().toStdString();
}

// The PDF is made fully in memory first, so a libharu failure never touches the file at `path`.
std::string writeCertificate(const CalibrationRecord &record, const std::string &path)
{
    std::string error;
    const auto bytes = pdfBytes(record, error);
    if (!bytes)
        return path + ": the certificate was not made: " + error;
    // QSaveFile writes to a file beside `path` and renames it over `path` only in commit(). If it
    // returns before committing, the old file stays as it was.
    QSaveFile file(QString::fromStdString(path));
    // Unbuffered, so that a write the disk refuses fails here: a flush that fails
    // inside commit() does not keep Qt 6.4 from renaming the cut file over the old.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)
        || file.write(bytes->data(), static_cast<qint64>(bytes->size()))
               != static_cast<qint64>(bytes->size())
        || !file.commit())
        return path + ": " + file.errorString().toStdString() + "; no certificate was written";
    return {};
}

} // namespace tqm::ctl
