/*
 * Turns the raw run times of benchmark cases into summary figures and prints them as a Markdown
 * table, JSON or an SVG chart. summarize has to run first: it writes median, minimum, maximum,
 * throughput and the ratio to the matching limit case back into the rows. markdown, json and svg
 * only read the report and return a string, so their order does not matter. Without summarize they
 * would print the default zeros and a ratio of -1, which they take to mean that there is no limit
 * to compare with.
 */
#include "BenchReport.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <sstream>

namespace bench {

namespace {

std::string fixed(double v, int digits)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", digits, v);
    return buf;
}

// Seconds with three significant figures or at least millisecond detail.
std::string secs(double v) { return fixed(v, v < 1 ? 3 : (v < 100 ? 2 : 1)); }

const char* kindName(CaseKind k)
{
    // There is no default label, so a compiler that checks enum switches can warn when a new kind
    // is added. The return after the switch covers a value outside the enum.
    switch (k) {
    case CaseKind::LimitCompress: return "limit-compress";
    case CaseKind::LimitExtract: return "limit-extract";
    case CaseKind::Compress: return "compress";
    case CaseKind::Extract: return "extract";
    }
    return "?";
}

// These words are JSON values and also readable text in the Markdown notes and the chart, so
// changing one changes all three outputs.
const char* statusName(CaseStatus s)
{
    switch (s) {
    case CaseStatus::Ok: return "ok";
    case CaseStatus::Wrong: return "wrong";
    case CaseStatus::Failed: return "failed";
    case CaseStatus::Skipped: return "skipped";
    }
    return "?";
}

bool compressing(CaseKind k) { return k == CaseKind::LimitCompress || k == CaseKind::Compress; }

std::string jsonString(const std::string& s)
{
    std::string o = "\"";
    for (unsigned char c : s) {
        switch (c) {
        case '"': o += "\\\""; break;
        case '\\': o += "\\\\"; break;
        case '\n': o += "\\n"; break;
        case '\t': o += "\\t"; break;
        default:
            if (c < 0x20) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", c);
                o += buf;
            } else {
                o += char(c);
            }
        }
    }
    return o + "\"";
}

std::string xmlText(const std::string& s)
{
    std::string o;
    // Escaping in a single pass over the input means that the ampersands it adds are not escaped a
    // second time.
    for (char c : s) {
        switch (c) {
        case '<': o += "&lt;"; break;
        case '>': o += "&gt;"; break;
        case '&': o += "&amp;"; break;
        case '"': o += "&quot;"; break;
        default: o += c;
        }
    }
    return o;
}

std::string cell(const std::string& s)
{
    // A bare bar in a title would end the table cell early and shift the figures after it into the
    // wrong columns.
    std::string o;
    for (char c : s)
        o += c == '|' ? std::string("\\|") : std::string(1, c);
    return o;
}

} // namespace

void summarize(Report& report)
{
    // The reference medians are kept by input, so the tree (empty key) and the one large file are
    // never measured against each other.
    std::map<std::string, double> limitCompress, limitExtract; // by input
    for (CaseRow& r : report.rows) {
        // Rows that did not succeed or have no times keep their defaults and cannot become a
        // reference.
        if (r.status != CaseStatus::Ok || r.seconds.empty())
            continue;
        // Sorting a copy leaves r.seconds in run order, which json prints.
        std::vector<double> v = r.seconds;
        std::sort(v.begin(), v.end());
        const size_t n = v.size();
        // An odd count takes the middle value, an even count the mean of the two middle ones: 1,
        // 2, 3, 4 gives v[1] = 2 and v[2] = 3, so 2.5.
        r.medianS = n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
        r.minS = v.front();
        r.maxS = v.back();
        // Megabytes are 10^6 bytes of uncompressed input, for extraction as well: 250,000,000
        // bytes in 2 s is 125 MB/s.
        const double mb = double(r.input.empty() ? report.treeBytes : report.largeBytes) / 1e6;
        r.mbPerS = r.medianS > 0 ? mb / r.medianS : 0;
        // The first limit of each kind (raw zlib) is the reference; the others sit beside it.
        if (r.kind == CaseKind::LimitCompress && !limitCompress.count(r.input))
            limitCompress[r.input] = r.medianS;
        if (r.kind == CaseKind::LimitExtract && !limitExtract.count(r.input))
            limitExtract[r.input] = r.medianS;
    }
    // Ratios need a second pass because a limit row may stand after the rows that are compared
    // with it.
    for (CaseRow& r : report.rows) {
        if (r.status != CaseStatus::Ok || r.seconds.empty())
            continue;
        const std::map<std::string, double>& limits = compressing(r.kind) ? limitCompress : limitExtract;
        const auto limit = limits.find(r.input);
        // The reference row itself comes out as 1. With a limit of 2 s, a case of 3 s gets 1.5; a
        // missing or zero limit gives -1 instead of a division by zero.
        r.ratio = limit != limits.end() && limit->second > 0 ? r.medianS / limit->second : -1;
    }
}

std::string markdown(const Report& report)
{
    std::ostringstream o;
    o << "Tree: " << (report.treeGenerated ? "generated, " : "") << report.treePath << ": "
      << fixed(double(report.treeBytes) / 1e6, 1) << " MB in " << report.treeFiles << " files and "
      << report.treeDirs << " directories (largest file " << fixed(double(report.largestFile) / 1e6, 1)
      << " MB). Runs per case: " << report.runs << ". Cores: " << report.cores << ".";
    if (report.largeBytes > 0)
        o << " The rows marked \"one large file\" compress a single text file of "
          << fixed(double(report.largeBytes) / 1e6, 1) << " MB instead, against its own zlib limit.";
    o << "\n\n";
    o << "| case | median s | min s | max s | MB/s | × limit | peak RSS MiB | archive MB | archive sha256 |\n";
    o << "|---|---:|---:|---:|---:|---:|---:|---:|---|\n";
    for (const CaseRow& r : report.rows) {
        o << "| " << cell(r.title) << " | ";
        switch (r.status) {
        case CaseStatus::Ok:
            // A dash stands for a value the row does not have: no ratio, no archive or no
            // checksum. The checksum is cut to 16 hex digits to keep the table narrow; json prints
            // it in full.
            o << secs(r.medianS) << " | " << secs(r.minS) << " | " << secs(r.maxS) << " | " << fixed(r.mbPerS, 1)
              << " | " << (r.ratio > 0 ? fixed(r.ratio, 2) : std::string("–")) << " | " << fixed(r.peakRssMiB, 1)
              << " | " << (r.archiveMB >= 0 ? fixed(r.archiveMB, 2) : std::string("–")) << " | "
              << (r.sha256.empty() ? std::string("–") : r.sha256.substr(0, 16)) << " |\n";
            break;
        case CaseStatus::Wrong:
            // The title and this text fill two of the nine columns and the empty cells the other
            // seven. A new column needs another empty cell here and in the two cases below.
            o << "WRONG RESULT | | | | | | | |\n";
            break;
        case CaseStatus::Failed:
            o << "FAILED | | | | | | | |\n";
            break;
        case CaseStatus::Skipped:
            o << "skipped | | | | | | | |\n";
            break;
        }
    }
    o << "\n× limit: median time over the median of the raw zlib deflate limit (compress cases) or of "
         "the raw inflate limit (extract cases); 1.00 is as fast as zlib alone on the bytes in memory. "
         "MB/s counts the tree's bytes (10^6). Peak RSS is the largest ru_maxrss of the runs; a child "
         "that does nothing shows "
      << fixed(report.rssFloorMiB, 1) << " MiB.\n";
    // The flag is shared by both loops, so the heading appears once, before the first note of
    // either source, and not at all without notes.
    bool heading = false;
    for (const CaseRow& r : report.rows) {
        if (r.note.empty())
            continue;
        if (!heading) {
            o << "\nNotes:\n";
            heading = true;
        }
        o << "- " << r.title << ": " << (r.status == CaseStatus::Ok ? "" : std::string(statusName(r.status)) + ": ")
          << r.note << "\n";
    }
    for (const std::string& n : report.notes) {
        if (!heading) {
            o << "\nNotes:\n";
            heading = true;
        }
        o << "- " << n << "\n";
    }
    return o.str();
}

std::string json(const Report& report)
{
    std::ostringstream o;
    o << "{\n  \"tree\": {\"path\": " << jsonString(report.treePath)
      << ", \"generated\": " << (report.treeGenerated ? "true" : "false") << ", \"bytes\": " << report.treeBytes
      << ", \"files\": " << report.treeFiles << ", \"directories\": " << report.treeDirs
      << ", \"largest_file\": " << report.largestFile << "},\n";
    o << "  \"runs\": " << report.runs << ",\n  \"cores\": " << report.cores << ",\n  \"rss_floor_mib\": "
      << fixed(report.rssFloorMiB, 2) << ",\n  \"cases\": [\n";
    for (size_t i = 0; i < report.rows.size(); ++i) {
        const CaseRow& r = report.rows[i];
        o << "    {\"id\": " << jsonString(r.id) << ", \"case\": " << jsonString(r.title) << ", \"kind\": \""
          << kindName(r.kind) << "\", \"status\": \"" << statusName(r.status) << "\"";
        // Figures are written for successful rows only, so a reader of the JSON has to look at
        // status before it expects these keys. Within such a row a missing ratio, archive size or
        // checksum is null.
        if (r.status == CaseStatus::Ok) {
            o << ", \"seconds\": [";
            for (size_t k = 0; k < r.seconds.size(); ++k)
                o << (k ? ", " : "") << fixed(r.seconds[k], 6);
            o << "], \"median_s\": " << fixed(r.medianS, 6) << ", \"min_s\": " << fixed(r.minS, 6)
              << ", \"max_s\": " << fixed(r.maxS, 6) << ", \"mb_per_s\": " << fixed(r.mbPerS, 3)
              << ", \"ratio_to_limit\": " << (r.ratio > 0 ? fixed(r.ratio, 4) : std::string("null"))
              << ", \"peak_rss_mib\": " << fixed(r.peakRssMiB, 2)
              << ", \"archive_mb\": " << (r.archiveMB >= 0 ? fixed(r.archiveMB, 4) : std::string("null"))
              << ", \"archive_sha256\": " << (r.sha256.empty() ? std::string("null") : jsonString(r.sha256));
        }
        if (!r.note.empty())
            o << ", \"note\": " << jsonString(r.note);
        // JSON allows no comma after the last element.
        o << "}" << (i + 1 < report.rows.size() ? "," : "") << "\n";
    }
    o << "  ],\n  \"notes\": [";
    for (size_t i = 0; i < report.notes.size(); ++i)
        o << (i ? ", " : "") << jsonString(report.notes[i]);
    o << "]\n}\n";
    return o.str();
}

std::string svg(const Report& report)
{
    struct Bar {
        std::string label;
        double ratio;
        bool compress;
        std::string text;
    };
    std::vector<Bar> bars;
    // Starting at 1 keeps the limit line inside the plot even when no case is slower than its
    // limit.
    double top = 1;
    for (const CaseRow& r : report.rows) {
        // The ratio of -1 stays for rows without a usable figure; the drawing loop then prints
        // text in place of a bar.
        Bar b{r.title, -1, compressing(r.kind), {}};
        if (r.status == CaseStatus::Ok && r.ratio > 0) {
            b.ratio = r.ratio;
            b.text = fixed(r.ratio, 2) + "×";
            top = std::max(top, r.ratio);
        } else if (r.status == CaseStatus::Wrong) {
            b.text = "WRONG RESULT";
        } else if (r.status == CaseStatus::Ok) {
            b.text = "no limit to compare with";
        } else {
            b.text = statusName(r.status);
        }
        bars.push_back(b);
    }
    // Rounding up puts the last whole ratio on the right edge: a slowest case of 2.3 gives an axis
    // from 0 to 3.
    top = std::ceil(top);
    size_t longest = 0;
    for (const Bar& b : bars)
        longest = std::max(longest, b.label.size());
    // About 7 px per character at 13 px sans-serif: room for the longest label.
    const int labelW = std::max(200, int(longest) * 7 + 24), plotW = 520, rowH = 26, topPad = 56, bottomPad = 40;
    const int width = labelW + plotW + 90;
    const int height = topPad + int(bars.size()) * rowH + bottomPad;
    // Ratio 0 falls on the right edge of the labels and top on the right edge of the plot. With
    // top = 4, ratio 1 lies 130 px into the 520 px plot.
    const auto xOf = [&](double ratio) { return labelW + ratio / top * plotW; };

    std::ostringstream o;
    o << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << width << "\" height=\"" << height
      << "\" viewBox=\"0 0 " << width << " " << height << "\" font-family=\"sans-serif\" font-size=\"13\">\n";
    o << "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
    o << "<text x=\"10\" y=\"22\" font-size=\"16\" font-weight=\"bold\">Time relative to raw zlib on the same bytes "
         "(lower is better)</text>\n";
    o << "<text x=\"10\" y=\"42\" fill=\"#555\">" << xmlText(fixed(double(report.treeBytes) / 1e6, 1)) << " MB, "
      << report.treeFiles << " files; median of " << report.runs
      << " runs. Blue: compress vs deflate limit; green: extract vs inflate limit.</text>\n";
    // Grid at whole ratios, and the limit itself drawn stronger.
    const int step = top > 20 ? int(std::ceil(top / 10)) : 1;
    // Above 20 the step grows so that about ten lines remain: top = 45 gives a step of 5 and lines
    // at 0, 5, 10 up to 45.
    for (int g = 0; g <= int(top); g += step) {
        const double x = xOf(g);
        o << "<line x1=\"" << fixed(x, 1) << "\" y1=\"" << topPad - 4 << "\" x2=\"" << fixed(x, 1) << "\" y2=\""
          << height - bottomPad + 4 << "\" stroke=\"" << (g == 1 ? "#333" : "#ddd") << "\"/>\n";
        o << "<text x=\"" << fixed(x, 1) << "\" y=\"" << height - bottomPad + 20 << "\" text-anchor=\"middle\" fill=\"#555\">"
          << g << "×</text>\n";
    }
    // With a larger step the loop goes from 0 straight past 1, so the limit line is drawn here on
    // its own.
    if (step > 1) {
        const double x = xOf(1);
        o << "<line x1=\"" << fixed(x, 1) << "\" y1=\"" << topPad - 4 << "\" x2=\"" << fixed(x, 1) << "\" y2=\""
          << height - bottomPad + 4 << "\" stroke=\"#333\"/>\n";
    }
    for (size_t i = 0; i < bars.size(); ++i) {
        const Bar& b = bars[i];
        const int y = topPad + int(i) * rowH;
        o << "<text x=\"" << labelW - 8 << "\" y=\"" << y + 17 << "\" text-anchor=\"end\">" << xmlText(b.label)
          << "</text>\n";
        if (b.ratio > 0) {
            // At least one pixel stays visible for a very small ratio.
            const double w = std::max(1.0, xOf(b.ratio) - labelW);
            o << "<rect x=\"" << labelW << "\" y=\"" << y + 4 << "\" width=\"" << fixed(w, 1) << "\" height=\""
              << rowH - 8 << "\" fill=\"" << (b.compress ? "#4a78c2" : "#4aa06a") << "\"/>\n";
            o << "<text x=\"" << fixed(labelW + w + 6, 1) << "\" y=\"" << y + 17 << "\">" << xmlText(b.text)
              << "</text>\n";
        } else {
            o << "<text x=\"" << labelW + 6 << "\" y=\"" << y + 17 << "\" fill=\""
              << (b.text == "WRONG RESULT" ? "#c00" : "#888") << "\">" << xmlText(b.text) << "</text>\n";
        }
    }
    o << "</svg>\n";
    return o.str();
}

} // namespace bench
