#pragma once
// Reading our workbooks back with independent readers: FreeXL in process, and
// xlrd (python3-xlrd) for the formatting details FreeXL does not report.
#include <string>
#include <vector>

#include <freexl.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/Shell.h"

namespace outputtest {

struct FreeXLCell {
  int type = FREEXL_CELL_NULL;
  std::string text;  ///< text cells, and date cells as FreeXL shows them
  double number = 0;
};

struct FreeXLSheet {
  std::string name;
  std::vector<std::vector<FreeXLCell>> rows;
};

/// Every sheet and cell as FreeXL reads them; a test failure when it cannot.
inline std::vector<FreeXLSheet> readWithFreeXL(const std::string& path) {
  std::vector<FreeXLSheet> sheets;
  const void* h = nullptr;
  if (freexl_open(path.c_str(), &h) != FREEXL_OK) {
    ADD_FAILURE() << "FreeXL cannot open " << path;
    return sheets;
  }
  unsigned count = 0;
  EXPECT_EQ(freexl_get_info(h, FREEXL_BIFF_SHEET_COUNT, &count), FREEXL_OK);
  for (unsigned s = 0; s < count; ++s) {
    FreeXLSheet sheet;
    const char* name = nullptr;
    EXPECT_EQ(freexl_get_worksheet_name(h, static_cast<unsigned short>(s), &name), FREEXL_OK);
    sheet.name = name ? name : "";
    EXPECT_EQ(freexl_select_active_worksheet(h, static_cast<unsigned short>(s)), FREEXL_OK);
    unsigned rows = 0;
    unsigned short cols = 0;
    EXPECT_EQ(freexl_worksheet_dimensions(h, &rows, &cols), FREEXL_OK);
    for (unsigned r = 0; r < rows; ++r) {
      std::vector<FreeXLCell> row;
      for (unsigned short c = 0; c < cols; ++c) {
        FreeXL_CellValue v;
        FreeXLCell cell;
        if (freexl_get_cell_value(h, r, c, &v) == FREEXL_OK) {
          cell.type = v.type;
          switch (v.type) {
            case FREEXL_CELL_INT: cell.number = v.value.int_value; break;
            case FREEXL_CELL_DOUBLE: cell.number = v.value.double_value; break;
            case FREEXL_CELL_TEXT:
            case FREEXL_CELL_SST_TEXT:
            case FREEXL_CELL_DATE:
            case FREEXL_CELL_DATETIME:
            case FREEXL_CELL_TIME: cell.text = v.value.text_value; break;
            default: break;
          }
        }
        row.push_back(cell);
      }
      sheet.rows.push_back(row);
    }
    sheets.push_back(sheet);
  }
  freexl_close(h);
  return sheets;
}

/// What xlrd reads of the workbook, formatting included (see xls_inspect.py).
inline nlohmann::json readWithXlrd(const std::string& path) {
  const auto r = testsupport::runCommand("/usr/bin/python3 " +
                                         testsupport::shellQuote(std::string(ORVATH_TEST_SOURCE_DIR) +
                                                                 "/toolkit/output/xls_inspect.py") +
                                         " " + testsupport::shellQuote(path) + " 2>&1");
  if (r.status != 0) {
    ADD_FAILURE() << "xlrd cannot read " << path << ":\n" << r.output;
    return nlohmann::json::object({{"sheets", nlohmann::json::array()}});
  }
  return nlohmann::json::parse(r.output);
}

}  // namespace outputtest
