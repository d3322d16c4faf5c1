#!/usr/bin/python3
"""The files of the window's job under Wine, and the target read back.

  job_files.py make FOLDER    writes target.xls, 第1期.xls and rows.csv
  job_files.py check FOLDER   reads target.xls back (xlrd): what the job
                              through the window made of them
"""
import os
import sys

import xlrd
import xlwt


def make(folder):
    book = xlwt.Workbook()
    book.add_sheet("表紙").write(0, 0, "集計")
    book.save(os.path.join(folder, "target.xls"))
    book = xlwt.Workbook()
    sales = book.add_sheet("売上")
    sales.write(0, 0, "四月")
    sales.write(0, 1, 1200)
    book.add_sheet("経費").write(2, 3, 3.5)
    book.save(os.path.join(folder, "第1期.xls"))
    with open(os.path.join(folder, "rows.csv"), "w", encoding="utf-8") as rows:
        rows.write("品名,数量\nりんご,3\n")


def check(folder):
    # Behind the target's last sheet, each named after its source's book:
    # a book of two sheets gives NAME(1) and NAME(2).
    book = xlrd.open_workbook(os.path.join(folder, "target.xls"))
    names = book.sheet_names()
    expected = ["表紙", "第1期.xls(1)", "第1期.xls(2)", "rows.csv"]
    if names != expected:
        sys.exit(f"the target's sheets are {names}, not {expected}")
    cells = {
        ("表紙", 0, 0): "集計",
        ("第1期.xls(1)", 0, 0): "四月",
        ("第1期.xls(1)", 0, 1): 1200.0,
        ("第1期.xls(2)", 2, 3): 3.5,
        ("rows.csv", 1, 0): "りんご",
        ("rows.csv", 1, 1): 3.0,
    }
    for (sheet, row, column), value in cells.items():
        found = book.sheet_by_name(sheet).cell_value(row, column)
        if found != value:
            sys.exit(f"{sheet}!R{row + 1}C{column + 1} holds {found!r}, not {value!r}")
    print("the target reads back as the job through the window made it:", names)


if __name__ == "__main__":
    {"make": make, "check": check}[sys.argv[1]](sys.argv[2])
