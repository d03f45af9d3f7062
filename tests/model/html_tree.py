#!/usr/bin/env python3
"""Reads an HTML file with Python's own HTML parser and prints its element tree as
JSON: {"tag", "attrs", "children"}, text children as strings with references
resolved. Exits with status 1 and a message when an end tag does not close the
element that is open, or an element is left open."""
import json
import sys
from html.parser import HTMLParser

VOID = {"br", "hr", "img", "meta", "input", "link"}


class Tree(HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.root = {"tag": "#root", "attrs": {}, "children": []}
        self.stack = [self.root]

    def handle_starttag(self, tag, attrs):
        node = {"tag": tag, "attrs": dict(attrs), "children": []}
        self.stack[-1]["children"].append(node)
        if tag not in VOID:
            self.stack.append(node)

    def handle_startendtag(self, tag, attrs):
        self.stack[-1]["children"].append({"tag": tag, "attrs": dict(attrs), "children": []})

    def handle_endtag(self, tag):
        if tag in VOID:
            return
        if len(self.stack) < 2 or self.stack[-1]["tag"] != tag:
            sys.exit("end tag </%s> does not close <%s> at %s" % (tag, self.stack[-1]["tag"], self.getpos()))
        self.stack.pop()

    def handle_data(self, data):
        self.stack[-1]["children"].append(data)


def main():
    with open(sys.argv[1], encoding="ascii") as f:
        text = f.read()
    parser = Tree()
    parser.feed(text)
    parser.close()
    if len(parser.stack) != 1:
        sys.exit("element <%s> is left open" % parser.stack[-1]["tag"])
    json.dump(parser.root, sys.stdout)


main()
