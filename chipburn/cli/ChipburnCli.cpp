/*
 * Turns command-line arguments into one run of a converter. Options are taken out first and the
 * remaining words are matched against the two commands; then the output names are worked out and
 * checked for existing files, and only then does the converter run, with PrintingUi carrying its
 * messages to the streams. The status is 0 for success, 1 for a refused or failed conversion and 2
 * for wrong usage.
 */
#include "chipburn/cli/ChipburnCli.h"

#include "chipburn/core/GenerateEepromFiles.h"
#include "chipburn/core/ImportBinaryFile.h"
#include "chipburn/core/OutputFiles.h"

#include <filesystem>
#include <ostream>

namespace {

const char* const usage =
    "usage: chipburn-cli generate [--mode quad|octal|direct] [--force] REGISTER_FILE IMAGE\n"
    "       chipburn-cli import [--mode quad|octal|direct] [--force] IMAGE\n"
    "The chip mode is octal unless --mode says otherwise.\n"
    "IMAGE gets \".bin\" appended when it names neither \".bin\" nor \".BIN\".\n"
    "Existing outputs are replaced only with --force.\n";

class PrintingUi : public ChipburnUi {
public:
    PrintingUi(std::ostream& out, std::ostream& err) : out_(out), err_(err) {}

    // Titles are dropped. Errors go to the error stream, with the place in front when a file is
    // given, as in "chipburn-cli: regs.txt:12: ...".
    void ShowMessage(const ChipburnMessage& message) override
    {
        if (message.icon == MessageIcon::Information) {
            out_ << message.text << "\n";
            return;
        }
        err_ << "chipburn-cli: ";
        if (!message.file.empty())
            err_ << message.file << ":" << message.line << ": ";
        err_ << message.text << "\n";
    }

    void ShowListing(const std::string& path) override { out_ << "listing " << path << "\n"; }

private:
    std::ostream& out_;
    std::ostream& err_;
};

// Leaves `mode` as it was when the name is unknown.
bool ParseMode(const std::string& name, ChipMode& mode)
{
    if (name == "quad")
        mode = Quad;
    else if (name == "octal")
        mode = Octal;
    else if (name == "direct")
        mode = DirectWrite;
    else
        return false;
    return true;
}

} // namespace

int RunChipburnCli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err)
{
    ChipMode mode = Octal;
    bool force = false;
    std::vector<std::string> operands;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--force") {
            // Options may stand before, between or after the operands; if --mode is repeated, the
            // last one counts.
            force = true;
        } else if (args[i] == "--mode" && i + 1 < args.size()) {
            if (!ParseMode(args[++i], mode)) {
                err << "chipburn-cli: unknown chip mode '" << args[i] << "'\n" << usage;
                return 2;
            }
        } else if (args[i].rfind("--", 0) == 0) {
            // A --mode without a value after it also ends here, since the branch above needs a
            // following argument.
            err << "chipburn-cli: unknown option '" << args[i] << "'\n" << usage;
            return 2;
        } else {
            operands.push_back(args[i]);
        }
    }

    // The command word is itself an operand, so generate needs three and import two.
    bool generate = operands.size() == 3 && operands[0] == "generate";
    bool import = operands.size() == 2 && operands[0] == "import";
    if (!generate && !import) {
        err << usage;
        return 2;
    }
    // The extension is added before the check below, so that the names checked are the ones the
    // converter uses.
    std::string image = WithBinExtension(operands.back());
    std::vector<std::string> outputs;
    if (generate)
        outputs = {image, GeneratedListingPath(image)};
    else
        outputs = {ImportedListingPath(image)};
    for (const auto& output : outputs) {
        if (!force && std::filesystem::exists(output)) {
            err << "chipburn-cli: " << output << " exists (use --force to replace it)\n";
            return 1;
        }
    }

    PrintingUi ui(out, err);
    bool ok = generate ? GenerateEepromFiles(operands[1], image, mode, ui) : ImportBinaryFile(image, mode, ui);
    return ok ? 0 : 1;
}
