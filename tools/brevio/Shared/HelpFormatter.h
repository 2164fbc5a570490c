// Help text that fits an 80-column terminal: descriptions wrap beside their option names.
#pragma once

#include <CLI/CLI.hpp>

#include <string>

namespace BrevioTool {

class THelpFormatter : public CLI::Formatter {
public:
    static constexpr std::size_t Width = 80;

    THelpFormatter();
    std::string make_description(const CLI::App* app) const override;
    std::string make_subcommand(const CLI::App* sub) const override;
    std::string make_option_desc(const CLI::Option* option) const override;
};

} // namespace BrevioTool
