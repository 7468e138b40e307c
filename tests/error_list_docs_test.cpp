// The integrator's guide lists every error with what to check for it. Its table is written by
// hand around the rows of the error list, so this test holds the two together: the same codes in
// the same order, each with the list's text and cancel flag, and the count the guide states.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Row {
  int code;
  std::string text;
  int cancel;
};

std::vector<Row> ListRows() {
  return {
#define QUENDAL_ERROR(code, name, cancel, text) {code, text, cancel},
#include "protocol/errors.def"
  };
}

// The cells of one table line; "\|" inside a cell is a bar of its text, not a border.
std::vector<std::string> Cells(const std::string& line) {
  std::vector<std::string> cells;
  std::string cell;
  for (size_t i = 1; i < line.size(); ++i) {
    if (line[i] == '\\' && i + 1 < line.size() && line[i + 1] == '|') {
      cell += line[++i];
    } else if (line[i] == '|') {
      size_t first = cell.find_first_not_of(' ');
      size_t last = cell.find_last_not_of(' ');
      cells.push_back(first == std::string::npos ? "" : cell.substr(first, last - first + 1));
      cell.clear();
    } else {
      cell += line[i];
    }
  }
  return cells;
}

struct GuideTable {
  std::vector<Row> rows;
  std::string stated_count;  // N of "One of the library's N error texts"
  std::string problem;       // what kept the table from being read
};

GuideTable ReadGuide(const std::string& path) {
  GuideTable guide;
  std::ifstream in(path);
  if (!in) {
    guide.problem = "cannot open " + path;
    return guide;
  }
  const std::string count_mark = "One of the library's ";
  std::string line;
  std::vector<std::string> header;
  while (std::getline(in, line)) {
    size_t at = line.find(count_mark);
    if (at != std::string::npos) {
      std::istringstream rest(line.substr(at + count_mark.size()));
      rest >> guide.stated_count;
    }
    if (header.empty()) {
      if (line.rfind("| Code | Text |", 0) == 0) header = Cells(line);
      continue;
    }
    if (line.rfind("|---", 0) == 0) continue;
    if (line.rfind("|", 0) != 0) break;  // the table ends at its first other line
    std::vector<std::string> cells = Cells(line);
    if (cells.size() != header.size()) {
      guide.problem = "a row of " + std::to_string(cells.size()) + " cells: " + line;
      return guide;
    }
    Row row{-1, "", -1};
    for (size_t i = 0; i < header.size(); ++i) {
      const std::string& cell = cells[i];
      if (header[i] == "Code") {
        row.code = std::stoi(cell);
      } else if (header[i] == "Text") {
        bool quoted = cell.size() >= 2 && cell.front() == '`' && cell.back() == '`';
        row.text = quoted ? cell.substr(1, cell.size() - 2) : "not in backquotes: " + cell;
      } else if (header[i] == "Cancel notice") {
        row.cancel = cell == "yes" ? 1 : cell == "no" ? 0 : -1;
      }
    }
    guide.rows.push_back(row);
  }
  if (header.empty()) guide.problem = "no table headed | Code | Text |";
  return guide;
}

TEST(GuideErrorTable, IsTheErrorList) {
  GuideTable guide = ReadGuide(QUENDAL_SOURCE_DIR "/docs/integration.md");
  ASSERT_EQ(guide.problem, "");
  std::vector<Row> list = ListRows();
  EXPECT_EQ(guide.stated_count, std::to_string(list.size()));
  ASSERT_EQ(guide.rows.size(), list.size());
  for (size_t i = 0; i < list.size(); ++i) {
    EXPECT_EQ(guide.rows[i].code, list[i].code) << "row " << i;
    EXPECT_EQ(guide.rows[i].text, list[i].text) << list[i].code;
    EXPECT_EQ(guide.rows[i].cancel, list[i].cancel)
        << list[i].code << ": the Cancel notice column says yes or no as the list's flag";
  }
}

}  // namespace
