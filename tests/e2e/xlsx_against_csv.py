"""Reads a workbook of centrala report --xlsx back with openpyxl and compares each of its two sheets,
cell by cell, with the CSV of the same report: the groups' sheet with the report's CSV, the days'
sheet with the CSV of the report by day. Prints one line per difference and exits 1 when there is
one; prints the number of cells compared otherwise.

Usage: xlsx_against_csv.py WORKBOOK GROUPS.csv DAYS.csv GROUPS_TITLE DAYS_TITLE CURRENCY
"""
import csv
import datetime
import sys

import openpyxl

# The CSV's column, and the workbook's name of it; "currency" is in the cost's number format instead.
NAMES = {"extension": "Extension", "day": "Day", "month": "Month", "number": "Dialled number", "site": "Site",
         "name": "Name", "department": "Department", "calls": "Calls", "duration_seconds": "Duration",
         "pulses": "Pulses"}
TEXT = {"extension", "day", "month", "number", "site", "name", "department"}
FORMULA_START = "=+-@\t\r"

problems = []


def text_of_csv(cell):
    """The text a CSV text cell stands for: the mark that keeps a spreadsheet from a formula taken off,
    and the control characters a workbook cannot carry as U+FFFD, as a cell holds them."""
    if len(cell) >= 2 and cell[0] == "'" and cell[1] in FORMULA_START:
        cell = cell[1:]
    return "".join("\ufffd" if ord(c) < 0x20 and c not in "\t\n\r" else c for c in cell)


def compare(sheet, rows, title, currency):
    header, body = rows[0], rows[1:]
    cells = [[c for c in row] for row in sheet.iter_rows()]
    compared = 0
    heading = cells[0][0].value
    if not isinstance(heading, str) or not heading.startswith(title + ", "):
        problems.append(f"{sheet.title}: heading {heading!r} does not begin {title!r}")
    if any(c.value is not None for c in cells[1]):
        problems.append(f"{sheet.title}: row 2 is not blank")
    columns = [c for c in header if c != "currency"]
    names = [NAMES.get(c, f"Cost ({currency})") for c in columns]
    got_names = [c.value for c in cells[2]]
    if got_names != names:
        problems.append(f"{sheet.title}: column names {got_names} instead of {names}")
    if len(cells) - 3 != len(body):
        problems.append(f"{sheet.title}: {len(cells) - 3} rows after the names, the CSV has {len(body)}")
    for r, (row, csv_row) in enumerate(zip(cells[3:], body), start=4):
        values = dict(zip(header, csv_row))
        last = r == len(body) + 3
        if len(row) != len(columns):
            problems.append(f"{sheet.title} row {r}: {len(row)} cells, not {len(columns)}")
        for column, cell in zip(columns, row):
            where = f"{sheet.title}!{cell.coordinate} ({column})"
            expected = values[column]
            got = cell.value
            compared += 1
            if column in TEXT:
                if last and column == header[0]:
                    if got != "Total" or expected != "TOTAL":
                        problems.append(f"{where}: total row labelled {got!r}, CSV key {expected!r}")
                    continue
                if (got if got is not None else "") != text_of_csv(expected):
                    problems.append(f"{where}: {got!r}, CSV {expected!r}")
            elif column in ("calls", "pulses"):
                if not isinstance(got, int) or got != int(expected):
                    problems.append(f"{where}: {got!r}, CSV {expected!r}")
            elif column == "duration_seconds":
                if not isinstance(got, datetime.timedelta) or got.total_seconds() != int(expected):
                    problems.append(f"{where}: {got!r}, CSV {expected!r}")
                if cell.number_format != "[h]:mm:ss":
                    problems.append(f"{where}: number format {cell.number_format!r}")
            elif column == "cost":
                # The nearest double to the amount, as Python reads the CSV's decimal text (a whole
                # amount is written as an integer and read back as one).
                if not isinstance(got, (int, float)) or got != float(expected) or f"{float(got):.2f}" != expected:
                    problems.append(f"{where}: {got!r}, CSV {expected!r}")
                if f'"{values["currency"]}"' not in cell.number_format or "0.00" not in cell.number_format:
                    problems.append(f"{where}: number format {cell.number_format!r} lacks {values['currency']}")
    return compared


def main():
    book_path, groups_csv, days_csv, groups_title, days_title, currency = sys.argv[1:7]
    book = openpyxl.load_workbook(book_path)
    if len(book.worksheets) != 2:
        problems.append(f"{len(book.worksheets)} sheets, not 2")
    compared = 0
    for sheet, path, title in zip(book.worksheets, (groups_csv, days_csv), (groups_title, days_title)):
        with open(path, newline="", encoding="utf-8") as f:
            compared += compare(sheet, list(csv.reader(f)), title, currency)
    for problem in problems:
        print(problem)
    if problems:
        sys.exit(1)
    print(f"{compared} cells alike")


main()
