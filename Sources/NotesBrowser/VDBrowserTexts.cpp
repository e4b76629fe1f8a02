/*
 * Supplies the browser's wording: every text starts as a key looked up through ex_translate, and
 * formats then have their placeholders filled here. The two message functions build on those
 * helpers and add the choice of key or the joining of lines.
 */
#include "VDBrowserTexts.h"

#include "Foundation/Bundle.h"
#include "Localization.h"

std::string vd_browserText(const std::string& key) {
    return ex_translate(key);
}

// Inserted words are not scanned again, so an argument containing "%@" stays literal. A missing
// argument becomes nothing and a surplus one is ignored: "%@: %d" with only "A" gives "A: ".
std::string vd_browserFormat(const std::string& key, const std::vector<std::string>& arguments) {
    const std::string format = vd_browserText(key);
    std::string text;
    std::size_t next = 0;
    for (std::size_t i = 0; i < format.size(); ++i) {
        if (format[i] == '%' && i + 1 < format.size() && (format[i + 1] == '@' || format[i + 1] == 'd')) {
            text += next < arguments.size() ? arguments[next] : std::string();
            ++next;
            ++i;
        } else {
            text += format[i];
        }
    }
    return text;
}

std::string vd_tagNameProblemText(VDTagNameProblem problem) {
    switch (problem) {
    case VDTagNameProblem::Empty:
        return vd_browserText("tagname_problem_empty");
    case VDTagNameProblem::InvalidCharacter:
        return vd_browserText("tagname_problem_invalidcharacter");
    case VDTagNameProblem::TooLong:
        return vd_browserText("tagname_problem_toolong");
    case VDTagNameProblem::None:
        break;
    }
    return {};
}

std::string vd_editFailuresMessage(const std::vector<VDNoteEditFailure>& failures) {
    std::string message;
    for (const auto& failure : failures) {
        const std::string line =
            vd_browserFormat("notelist_editfailed_alert_msg", {failure.store ? failure.store->name() : std::string(),
                                                               failure.error.localizedDescription()});
        // Searching the text built so far makes failures with the same store name and error text
        // share one line.
        if (message.find(line) == std::string::npos) {
            message += (message.empty() ? "" : "\n") + line;
        }
    }
    return message;
}
