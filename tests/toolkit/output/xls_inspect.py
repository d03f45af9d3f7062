"""Prints what xlrd reads of a workbook, with formatting, as JSON."""
import json
import sys

import xlrd

book = xlrd.open_workbook(sys.argv[1], formatting_info=True)
out = {"sheets": []}
for sh in book.sheets():
    rows = []
    for r in range(sh.nrows):
        row = []
        for c in range(sh.ncols):
            cell = sh.cell(r, c)
            xf = book.xf_list[cell.xf_index]
            font = book.font_list[xf.font_index]
            b = xf.border
            row.append({
                "type": cell.ctype,
                "value": cell.value,
                "format": book.format_map[xf.format_key].format_str,
                "font": font.name,
                "bold": bool(font.bold),
                "borders": [b.left_line_style, b.right_line_style, b.top_line_style, b.bottom_line_style],
                "align": [xf.alignment.hor_align, xf.alignment.vert_align, xf.alignment.text_wrapped],
                "pattern": [xf.background.fill_pattern, xf.background.pattern_colour_index,
                            xf.background.background_colour_index],
            })
        rows.append(row)
    out["sheets"].append({
        "name": sh.name,
        "frozen": bool(sh.panes_are_frozen),
        "horz_split": sh.horz_split_pos,
        "vert_split": sh.vert_split_pos,
        "widths": {str(k): v.width for k, v in sh.colinfo_map.items()},
        "rows": rows,
    })
print(json.dumps(out))
