/*
 * Makes CLI11's help fit 80 columns: the app's description wraps to the full width, and option and
 * subcommand descriptions wrap to the 50 columns left beside a 30-column name column. All three go
 * through WrapText, which rebuilds the text from its whitespace-separated words, so runs of spaces
 * and existing line breaks become single spaces.
 */
#include "HelpFormatter.h"

#include <sstream>

namespace BrevioTool {

namespace {

// Text broken at spaces into lines of at most Width characters joined by '\n'; a longer word keeps its line.
std::string WrapText(const std::string& text, std::size_t width)
{
    std::string out;
    std::size_t lineLength = 0;
    std::istringstream words(text);
    std::string word;
    while (words >> word) {
        // With width 10, "aa bbb cccc" gives "aa bbb" (6 characters); then 6 + 1 + 4 = 11 exceeds
        // 10, so "cccc" starts a new line. The first word of a line is never broken, however long.
        if (lineLength > 0 && lineLength + 1 + word.size() > width) {
            out += '\n';
            lineLength = 0;
        } else if (lineLength > 0) {
            out += ' ';
            ++lineLength;
        }
        out += word;
        lineLength += word.size();
    }
    return out;
}

} // namespace

THelpFormatter::THelpFormatter()
{
    column_width(30);
}

std::string THelpFormatter::make_description(const CLI::App* app) const
{
    const std::string description = app->get_description();
    return description.empty() ? std::string() : WrapText(description, Width) + "\n\n";
}

std::string THelpFormatter::make_subcommand(const CLI::App* sub) const
{
    std::ostringstream out;
    CLI::detail::format_help(out, sub->get_display_name(true),
                             WrapText(sub->get_description(), Width - get_column_width()), get_column_width());
    return out.str();
}

std::string THelpFormatter::make_option_desc(const CLI::Option* option) const
{
    return WrapText(CLI::Formatter::make_option_desc(option), Width - get_column_width());
}

} // namespace BrevioTool
