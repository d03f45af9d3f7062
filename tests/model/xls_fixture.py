"""Writes a legacy workbook for the import tests with xlwt (python3-xlwt).

Usage: xls_fixture.py OUT.xls SPEC.json, where SPEC is
  {"dates1904": false, "rows": [[cell, ...], ...]}
and a cell is null (left empty), a number, a text, or {"date": "YYYY-MM-DD HH:MM:SS"}
for a date cell with a date-time number format.
"""
import datetime
import json
import sys

import xlwt


def main():
    out, spec_path = sys.argv[1], sys.argv[2]
    with open(spec_path, encoding="utf-8") as f:
        spec = json.load(f)
    book = xlwt.Workbook(encoding="utf-8")
    book.dates_1904 = bool(spec.get("dates1904", False))
    sheet = book.add_sheet("Sheet1")
    date_style = xlwt.easyxf(num_format_str="d MMM yyy H:mm:ss AM/PM")
    for r, row in enumerate(spec["rows"]):
        for c, cell in enumerate(row):
            if cell is None:
                continue
            if isinstance(cell, dict):
                when = datetime.datetime.strptime(cell["date"], "%Y-%m-%d %H:%M:%S")
                sheet.write(r, c, when, date_style)
            else:
                sheet.write(r, c, cell)
    book.save(out)


if __name__ == "__main__":
    main()
