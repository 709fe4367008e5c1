#pragma once
// The results as a Markdown table, as JSON and as an SVG bar chart of the ratios to the limits.
#include <string>
#include <vector>

namespace bench {

enum class CaseKind { LimitCompress, LimitExtract, Compress, Extract };

enum class CaseStatus { Ok, Wrong, Failed, Skipped };

struct CaseRow {
    std::string id;
    std::string title;
    CaseKind kind = CaseKind::Compress;
    CaseStatus status = CaseStatus::Ok;
    std::string note;               // why it was skipped, failed or is wrong; or a remark
    std::vector<double> seconds;    // one per run
    double medianS = 0, minS = 0, maxS = 0;
    double mbPerS = 0;              // tree bytes / median
    double ratio = -1;              // median / the limit's median; -1 when there is none
    double peakRssMiB = 0;          // the largest of the runs
    double archiveMB = -1;          // -1 when the case writes no archive
    std::string sha256;             // of the archive a compress case wrote (hex), when checked
    std::string input;              // empty: the tree; else the one large file (Report::largeBytes)
};

struct Report {
    std::string treePath;
    bool treeGenerated = false;
    unsigned long long treeBytes = 0;
    int treeFiles = 0;
    int treeDirs = 0;
    unsigned long long largestFile = 0;
    int runs = 0;
    int cores = 0;
    double rssFloorMiB = 0;         // peak RSS of a child that does nothing
    unsigned long long largeBytes = 0; // the one large file's size, when its cases ran
    std::vector<CaseRow> rows;
    std::vector<std::string> notes;
};

// Median, minimum, maximum, throughput and ratios from the raw figures of every row; a row on the
// large file is measured against that file's limit.
void summarize(Report& report);

std::string markdown(const Report& report);
std::string json(const Report& report);
std::string svg(const Report& report);

} // namespace bench
