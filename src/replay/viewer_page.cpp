/*
 * Builds two kinds of HTML page as strings: a viewer with one replay embedded, and a table of
 * matches that links to a page for each. ViewerPage splices the replay into a compiled-in template
 * as script data, so it uses a JSON escape, while IndexPage puts text into markup and uses
 * Escaped. The two are not interchangeable, because HTML entities are not decoded inside a script
 * element.
 */
#include "replay/viewer_page.h"

namespace {
#include "replay/viewer_html.inc"  // ViewerTemplate: src/replay/viewer.html

// Must match the element in the template character for character, since its place is found by
// searching for this text.
constexpr std::string_view ReplaySlot = R"(<script type="application/jsonl" id="replay"></script>)";

// Covers element text and double-quoted attributes; a single quote passes unchanged, so the result
// does not belong in a single-quoted attribute.
std::string Escaped(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '&':
                out += "&amp;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out += c;
        }
    }
    return out;
}
}  // namespace

std::string ViewerPage(std::string_view replayText) {
    const std::string_view page = ViewerTemplate;
    const std::size_t slot = page.find(ReplaySlot);
    // Inside a script element only "</script" would end it; in JSON a '<' can only stand in a string,
    // where \u003c means the same.
    std::string embedded;
    // Exact when the text holds no '<'; each one adds five characters and the string grows as
    // needed.
    embedded.reserve(replayText.size());
    for (char c : replayText) {
        if (c == '<')
            embedded += "\\u003c";
        else
            embedded += c;
    }
    // The first "></" in the slot starts at the bracket closing the opening tag, so one past it is
    // the empty space between the two tags.
    const std::size_t open = slot + ReplaySlot.find("></") + 1;
    std::string out;
    out.reserve(page.size() + embedded.size());
    out.append(page.substr(0, open));
    out.append(embedded);
    out.append(page.substr(open));
    return out;
}

std::string IndexPage(const std::string& title, const std::vector<TIndexRow>& rows) {
    std::string out =
        "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>" + Escaped(title) +
        "</title>\n<style>body{font:14px system-ui,sans-serif;margin:1.5em}table{border-collapse:collapse}"
        "th,td{padding:.3em .8em;border-bottom:1px solid #ddd;text-align:left}th{background:#f3f3f3}"
        "td.n{text-align:right}tr:hover td{background:#f8f8ff}</style></head><body>\n<h1>" +
        Escaped(title) +
        "</h1>\n<table>\n<tr><th>Match</th><th>Seed</th><th>Player 1</th><th>Player 2</th>"
        "<th>Winner</th><th>Turns</th><th>Player 1 ended</th><th>Player 2 ended</th></tr>\n";
    for (const TIndexRow& row : rows) {
        // Any value other than 1 or 2 counts as a draw.
        const std::string winner = row.Winner == 1 ? row.Player1 : row.Winner == 2 ? row.Player2 : "draw";
        // The cells must keep the order of the eight headings above.
        out += "<tr><td class=\"n\"><a href=\"" + Escaped(row.Page) + "\">" + std::to_string(row.Match) +
               "</a></td><td class=\"n\">" + std::to_string(row.Seed) + "</td><td>" + Escaped(row.Player1) +
               "</td><td>" + Escaped(row.Player2) + "</td><td>" + Escaped(winner) + "</td><td class=\"n\">" +
               std::to_string(row.Turns) + "</td><td>" + Escaped(row.End1) + "</td><td>" + Escaped(row.End2) +
               "</td></tr>\n";
    }
    return out + "</table>\n</body></html>\n";
}
