"""Checks the mail that centrala report --mail-to handed to the test's sendmail: the arguments it
was started with, and the message read back with Python's email module: multipart/mixed, a text
part, then the month's three files as attachments with their media types and names, whose base64
decodes to the very bytes of the files in the output directory. Prints "ok" or what is wrong, and
exits 1 for the latter.

Usage: check_report_mail.py ARGV_FILE MESSAGE_FILE OUTPUT_DIR STEM RECIPIENT...
"""
import email
import email.policy
import os
import sys

argv_file, message_file, output_dir, stem = sys.argv[1:5]
recipients = sys.argv[5:]
problems = []

with open(argv_file, encoding="utf-8") as f:
    args = f.read().split("\n")[:-1]
if args != ["-i", "--"] + recipients:
    problems.append(f"sendmail's arguments: {args!r}")

with open(message_file, "rb") as f:
    raw = f.read()
message = email.message_from_bytes(raw, policy=email.policy.default)
if message.defects:
    problems.append(f"defects: {message.defects!r}")
if message.get_content_type() != "multipart/mixed":
    problems.append(f"the message is {message.get_content_type()}")
to = [address.addr_spec for address in message["To"].addresses]
if to != recipients:
    problems.append(f"To: {to!r}")
month = stem[-7:]
if month not in str(message["Subject"]):
    problems.append(f"Subject: {message['Subject']!r} does not name {month}")
if message["Date"] is None or message["Date"].datetime is None:
    problems.append("no Date header that reads as a date")
for header in ("Bcc", "Cc"):
    if message[header] is not None:
        problems.append(f"a {header} header")

parts = list(message.iter_parts()) if message.is_multipart() else []
wanted = [
    (".html", "text/html"),
    (".xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"),
    (".csv", "text/csv"),
]
if len(parts) != 1 + len(wanted):
    problems.append(f"{len(parts)} parts, not a text and {len(wanted)} files")
else:
    text = parts[0]
    if text.get_content_type() != "text/plain" or text.is_attachment():
        problems.append(f"the first part is {text.get_content_type()}, attachment {text.is_attachment()}")
    elif stem + ".csv" not in text.get_content():
        problems.append(f"the text does not name the files: {text.get_content()!r}")
    for part, (extension, content_type) in zip(parts[1:], wanted):
        name = stem + extension
        if part.get_content_type() != content_type:
            problems.append(f"{name}: {part.get_content_type()}")
        if not part.is_attachment() or part.get_filename() != name:
            problems.append(f"{name}: attachment {part.is_attachment()}, named {part.get_filename()!r}")
        if part.get_param("name") != name:
            problems.append(f"{name}: Content-Type's name {part.get_param('name')!r}")
        if part["Content-Transfer-Encoding"] != "base64":
            problems.append(f"{name}: {part['Content-Transfer-Encoding']}")
        with open(os.path.join(output_dir, name), "rb") as f:
            written = f.read()
        decoded = part.get_payload(decode=True)
        if decoded != written or not written:
            problems.append(f"{name}: {len(decoded or b'')} bytes decoded, {len(written)} written, not the same")

if problems:
    print("\n".join(problems))
    sys.exit(1)
print("ok")
