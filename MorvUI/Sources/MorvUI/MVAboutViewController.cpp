/*
 * Shows an about screen as a table: a header with icon, name and version, a row of credits, rows
 * that lead to social pages and a website, and optionally an acknowledgements page. Loading the
 * view builds the header and fills identifiers_, a list of sections holding row identifiers; the
 * row count, cell, height and selection callbacks all work from that list. Names, page IDs and the
 * acknowledgements path are read while the view loads, so they have to be set before then.
 * Following an account is asynchronous: its steps hold the controller weakly and return to the
 * main queue before they touch the interface.
 */
#include "MorvUI/MVAboutViewController.h"

#include <cmark.h>

#include <cmath>
#include <fstream>
#include <sstream>

#include "BundleAdditions.h"
#include "EXDebug.h"
#include "Foundation/Bundle.h"
#include "Foundation/DispatchQueue.h"
#include "Localization.h"
#include "MorvUI/MVActivityHUD.h"
#include "MorvUI/MVTextLinkControl.h"
#include "MorvUI/MVWebViewController.h"
#include "MorvUI/UIAlertViewAdditions.h"
#include "MorvUI/UITextAdditions.h"
#include "ObjectAdditions.h"
#include "System/DesktopLauncher.h"
#include "System/SocialAccounts.h"
#include "UI/AlertView.h"
#include "UI/NavigationController.h"
#include "UI/WebView.h"

namespace {

// Cells carry their row identifier under this key; the selection callback reads it back to learn
// what was tapped.
constexpr const char* kCellIdentifierKey = "cellIdentifier";
constexpr const char* kDisclosureCell = "kCellReuseIdentifierDisclosureCell";
constexpr const char* kDefaultCell = "kCellReuseIdentifierDefault";
constexpr std::uint64_t kAboutTraitButton = 1u << 0;
constexpr double kHeaderHeight = 112;
// In the 112-point header a 72-point icon leaves 20 above and below. The 36 in the layout code is
// half of this side and must change with it.
constexpr double kIconSide = 72;

// Rounds half away from zero in single precision, as the header's layout is computed.
double r(double v) {
    return std::round(static_cast<float>(v));
}

// "%@" in a localised format replaced by the arguments in order.
std::string formatted(std::string format, const std::vector<std::string>& args) {
    // The search resumes behind the inserted argument, so a "%@" inside an app or user name is not
    // taken for a placeholder. Surplus arguments are dropped, and surplus placeholders stay in the
    // text.
    std::size_t at = 0;
    for (const auto& a : args) {
        at = format.find("%@", at);
        if (at == std::string::npos) {
            break;
        }
        format.replace(at, 2, a);
        at += a.size();
    }
    return format;
}

// Empty optional only when the file cannot be opened; an empty file gives an empty string. Callers
// use the difference to choose between an error page and content.
std::optional<std::string> readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string oneLinePage(const std::string& line) {
    return "<html><body><p style=\"text-align:center;color:#666\">" + ui::htmlEscaped(line) + "</p></body></html>";
}

// The main bundle's value for an information key, when it is a non-empty string.
std::optional<std::string> infoString(const char* key) {
    // A missing bundle, a value of another type and an empty string all come back as no value, so
    // callers can chain fallbacks with value_or.
    auto bundle = fnd::Bundle::main();
    if (!bundle) {
        return std::nullopt;
    }
    const auto value = bundle->objectForInfoDictionaryKey(key);
    if (!value.isString() || value.stringValue().empty()) {
        return std::nullopt;
    }
    return value.stringValue();
}

} // namespace

MVAboutViewController::MVAboutViewController(ui::TableViewStyle style) : ui::TableViewController(style) {}

// A string that cannot be found is shown as its key, so a gap in the translations is visible and
// not a blank label.
std::string MVAboutViewController::kitString(const std::string& key) {
    return ex_localizedStringFrom(key, ex_bundleNamed("MorvUIResources.ios"), std::string("translate"),
                                  std::string("en"))
        .value_or(key);
}

std::string MVAboutViewController::resolvedAppName() const {
    if (appName_) {
        return *appName_;
    }
    // An empty display name counts as missing, so it falls through to the bundle name. A name set
    // on the controller wins even when it is empty.
    return infoString("CFBundleDisplayName").value_or(infoString("CFBundleName").value_or(""));
}

ui::AttributedString MVAboutViewController::resolvedAppVersion() const {
    std::string build = infoString("CFBundleVersion").value_or("");
    // Drops the first dotted component of the build: "2.1.345" becomes "1.345". A build without a
    // dot stays whole, and so does "7.", because the split yields a single part there.
    if (build.find('.') != std::string::npos) {
        std::vector<std::string> parts;
        std::stringstream in(build);
        for (std::string part; std::getline(in, part, '.');) {
            parts.push_back(part);
        }
        if (parts.size() >= 2) {
            build.clear();
            for (std::size_t i = 1; i < parts.size(); ++i) {
                build += (i > 1 ? "." : "") + parts[i];
            }
        }
    }
    const std::string buildText = "(" + build + ")";
    // A version set from outside is used as it stands, without the build. Otherwise the two are
    // joined: marketing version "2.1" and build "2.1.345" read "2.1 (1.345)".
    const std::string versionText = appVersion_ ? *appVersion_ : ex_marketingVersion().value_or("") + " " + buildText;
    const std::string line = formatted(kitString("about_version_format"), {versionText});
    ui::AttributedString shown(line);
    // Only the composed version ends in the build. The grey range is counted back from the end of
    // the line, so a translated format must keep its placeholder last.
    if (!appVersion_ && line.size() >= buildText.size()) {
        // The build stands at the end of the line: its characters (ASCII, one unit each) go grey.
        ui::TextAttributes grey;
        grey.foregroundColor = gfx::Color::colorWithWhite(2.0 / 3.0, 1);
        shown.addAttributes(grey, ui::Range{shown.length() - buildText.size(), buildText.size()});
    }
    return shown;
}

// Composed on first use and then kept, so code that changes the title or the text must also clear
// creditsAttributedString_ to have it show. The cell and the height calculation both take the
// string from here, which keeps the measured text and the shown text the same.
const ui::AttributedString& MVAboutViewController::creditsAttributedString() {
    if (!creditsAttributedString_) {
        ui::ParagraphStyle centred;
        centred.alignment = ui::TextAlignment::Center;
        ui::TextAttributes title;
        title.font = ui::Font::systemFontOfSize(15, ui::FontWeight::Medium);
        title.paragraphStyle = centred;
        ui::TextAttributes body;
        body.font = ui::Font::systemFontOfSize(15);
        body.paragraphStyle = centred;
        ui::AttributedString text(creditsTitle_.value_or(""), title);
        text.appendAttributedString(ui::AttributedString("\n" + creditsText_.value_or(""), body));
        creditsAttributedString_ = text;
    }
    return *creditsAttributedString_;
}

// ---- Loading and layout -------------------------------------------------------------------------------------------

void MVAboutViewController::viewDidLoad() {
    ui::TableViewController::viewDidLoad();
    auto table = tableView();
    table->setEstimatedRowHeight(44);
    setTitle(viewTitle_ ? *viewTitle_ : formatted(kitString("about_title_format"), {resolvedAppName()}));

    companyLogoImage_ = ui::Image::imageNamed("morvaneAboutLogo", ex_bundleNamed("MorvUIResources.ios"));
    if (companyLogoImage_) {
        // As a template image the logo is drawn in the tint colour, black here. Center mode leaves
        // it unscaled, and the 20 extra points of footer height become 10 above and 10 below.
        auto logo = ui::View::make<ui::ImageView>(
            companyLogoImage_->imageWithRenderingMode(ui::ImageRenderingMode::AlwaysTemplate));
        logo->setTintColor(gfx::Color::colorWithWhite(0, 1));
        logo->setContentMode(ui::ContentMode::Center);
        logo->setFrame(ui::Rect(0, 0, view()->bounds().width(), companyLogoImage_->size().height + 20));
        table->setTableFooterView(logo);
    }

    // The width is provisional, since the view may not have its final size yet;
    // viewDidLayoutSubviews sets the frame again and places the three subviews.
    artworkHeaderView_ = ui::View::make(ui::Rect(0, 0, view()->bounds().width(), kHeaderHeight));
    const std::uint32_t flexible = ui::kAutoresizingFlexibleLeftMargin | ui::kAutoresizingFlexibleTopMargin;
    appIconImageView_ = ui::View::make<ui::ImageView>(appIcon_);
    appIconImageView_->setAutoresizingMask(flexible);
    appIconImageView_->setClipsToBounds(false);
    appIconImageView_->layer()->setShadowColor(gfx::Color::colorWithWhite(0, 1));
    appIconImageView_->layer()->setShadowOpacity(0.2);
    appIconImageView_->layer()->setShadowOffset({0, 1});
    appIconImageView_->layer()->setShadowRadius(1);
    appNameLabel_ = ui::View::make<ui::Label>();
    appNameLabel_->setAutoresizingMask(flexible);
    appNameLabel_->setFont(ui::Font::systemFontOfSize(25));
    appNameLabel_->setText(resolvedAppName());
    // viewDidLayoutSubviews takes the label sizes from their frames, so text and font have to be
    // in place before sizeToFit. A later change of either needs a new sizeToFit.
    appNameLabel_->sizeToFit();
    versionLabel_ = ui::View::make<ui::Label>();
    versionLabel_->setAutoresizingMask(flexible);
    versionLabel_->setAttributedText(resolvedAppVersion());
    versionLabel_->setFont(ui::Font::systemFontOfSize(14));
    versionLabel_->sizeToFit();
    artworkHeaderView_->addSubview(appIconImageView_);
    artworkHeaderView_->addSubview(appNameLabel_);
    artworkHeaderView_->addSubview(versionLabel_);
    table->setTableHeaderView(artworkHeaderView_);

    // Rows, by what this desktop can serve.
    auto& launcher = sys::DesktopLauncher::shared();
    std::vector<std::string> social;
    if (sys::SocialAccounts::shared().isAvailableForServiceType(sys::kSocialServiceTypeTwitter)) {
        social.push_back("twitterfollow");
    }
    const bool facebook = launcher.canOpenURL("fb://");
    if (facebook && appFacebookPageID_) {
        social.push_back("facebooklike");
    }
    if (facebook && morvaneFacebookPageID_) {
        social.push_back("facebooklikemorvane");
    }
    if (launcher.canOpenURL(kMakerWebsiteURL)) {
        social.push_back("website");
    }
    // Section 0 is the credits and section 1 the social rows, which may be empty; section 2 exists
    // only with an acknowledgements path. Rows are recognised by identifier and not by position,
    // so a row can be left out without shifting the meaning of the others.
    identifiers_ = {{"credits"}, social};
    if (acknowledgmentsURL_) {
        identifiers_.push_back({"acknowledgements"});
    }
}

void MVAboutViewController::viewDidLayoutSubviews() {
    ui::TableViewController::viewDidLayoutSubviews();
    // A layout pass can come before the header has been built; there is nothing to place then.
    if (!artworkHeaderView_) {
        return;
    }
    artworkHeaderView_->setFrame(ui::Rect(0, 0, view()->bounds().width(), kHeaderHeight));
    const double W = artworkHeaderView_->bounds().width(), H = artworkHeaderView_->bounds().height();
    const ui::Size name = appNameLabel_->frame().size, version = versionLabel_->frame().size;
    // Icon, gap and name are centred as one group: 87 is the 72 of the icon plus the gap of 15.
    // With a width of 375 and a name 100 wide, the icon starts at 187.5 - 93.5 = 94 and the name
    // at 94 + 72 + 15 = 181. The version's width plays no part, so a long version reaches further
    // right.
    const double iconX = r(W / 2 - (name.width + 87) / 2);
    appIconImageView_->setFrame(ui::Rect(iconX, r(H / 2 - 36), kIconSide, kIconSide));
    const double nameX = r(iconX + kIconSide + 15);
    // The two labels are centred as a stack: heights of 30 and 17 in a header of 112 give 56 -
    // 23.5 = 32.5, rounded to 33. The version starts where the name ends.
    const double nameY = r(H / 2 - (name.height + version.height) / 2);
    appNameLabel_->setFrame(ui::Rect(nameX, nameY, name.width, name.height));
    versionLabel_->setFrame(ui::Rect(nameX, nameY + name.height, version.width, version.height));
}

void MVAboutViewController::viewWillAppear(bool animated) {
    ui::TableViewController::viewWillAppear(animated);
    // The acknowledgements row is still selected when its page is pushed; this clears it on the
    // way back.
    if (auto selected = tableView()->indexPathForSelectedRow()) {
        tableView()->deselectRowAtIndexPath(*selected, animated);
    }
}

// ---- Table ----------------------------------------------------------------------------------------------------------

std::size_t MVAboutViewController::tableViewNumberOfRowsInSection(ui::TableView&, std::size_t section) {
    return section < identifiers_.size() ? identifiers_[section].size() : 0;
}

ui::TableViewCellRef MVAboutViewController::tableViewCellForRowAtIndexPath(ui::TableView& table,
                                                                           const ui::IndexPath& path) {
    // Indexed without a check: the path must come from the counts given by
    // tableViewNumberOfRowsInSection.
    const std::string& identifier = identifiers_[path.section][path.row];
    const bool disclosure = identifier == "acknowledgements";
    const char* reuse = disclosure ? kDisclosureCell : kDefaultCell;
    ui::TableViewCellRef cell = table.dequeueReusableCellWithIdentifier(reuse);
    if (!cell) {
        cell = ui::View::make<ui::TableViewCell>(ui::TableViewCellStyle::Default, std::string(reuse));
    }
    // Written on each pass, because a reused cell still carries the identifier of the row it
    // showed before.
    ex_setStrongAssociatedObject(*cell, std::make_shared<std::string>(identifier), kCellIdentifierKey);
    cell->textLabel()->setFont(ex_attenuatedBodyTextStyleFont());
    // The credits row shares its reuse pool with the social rows and changes line count, selection
    // style and traits. These defaults are therefore set again for each row before the branches
    // below adjust them.
    cell->textLabel()->setNumberOfLines(1);
    cell->setAccessoryType(disclosure ? ui::TableViewCellAccessoryType::DisclosureIndicator
                                      : ui::TableViewCellAccessoryType::None);
    cell->setSelectionStyle(ui::TableViewCellSelectionStyle::Default);
    cell->setAccessibilityTraits(kAboutTraitButton);
    const std::string name = resolvedAppName();
    if (identifier == "credits") {
        // Credits wrap over as many lines as they need and do not act as a button, hence no
        // selection style and no traits.
        cell->textLabel()->setNumberOfLines(0);
        cell->textLabel()->setAttributedText(creditsAttributedString());
        cell->setSelectionStyle(ui::TableViewCellSelectionStyle::None);
        cell->setAccessibilityTraits(0);
    } else if (identifier == "twitterfollow") {
        cell->textLabel()->setText(formatted(kitString("about_twitter_follow_format"), {name}));
    } else if (identifier == "facebooklike") {
        cell->textLabel()->setText(formatted(kitString("about_facebook_like_format"), {name}));
    } else if (identifier == "facebooklikemorvane") {
        cell->textLabel()->setText(formatted(kitString("about_facebook_like_format"), {"Morvane"}));
    } else if (identifier == "website") {
        cell->textLabel()->setText(formatted(kitString("about_website_format"), {"Morvane"}));
        cell->setAccessibilityTraits(kMVAccessibilityTraitLink);
    } else if (identifier == "acknowledgements") {
        cell->textLabel()->setText(kitString("about_acknowledgments_title"));
    }
    return cell;
}

std::optional<double> MVAboutViewController::tableViewHeightForRowAtIndexPath(ui::TableView& table,
                                                                              const ui::IndexPath& path) {
    if (identifiers_[path.section][path.row] != "credits") {
        return table.rowHeight();
    }
    // Credits are measured in a separate label, made once and kept, because the height may be
    // wanted before a cell exists. It wraps without a line limit, as the label in the cell does.
    if (!creditsSizingLabel_) {
        creditsSizingLabel_ = ui::View::make<ui::Label>();
        creditsSizingLabel_->setNumberOfLines(0);
    }
    creditsSizingLabel_->setAttributedText(creditsAttributedString());
    // The width is fixed to the table's and the height left open, so the answer is the height of
    // the wrapped text. The 16 added below is room around it: text 54 high gives a row of 70.
    const double height =
        creditsSizingLabel_->sizeThatFits(ui::Size{table.bounds().width(), std::numeric_limits<double>::max()}).height;
    creditsSizingLabel_->setAttributedText(std::nullopt);
    return height + 16;
}

void MVAboutViewController::deselect(const ui::IndexPath& path) {
    tableView()->deselectRowAtIndexPath(path, true);
}

void MVAboutViewController::tableViewDidSelectRowAtIndexPath(ui::TableView& table, const ui::IndexPath& path) {
    auto cell = table.cellForRowAtIndexPath(path);
    // The identifier stored on the cell is preferred; when the table returns no cell for the path,
    // identifiers_ supplies it.
    auto stored = cell ? ex_associatedObjectForKey<std::string>(*cell, kCellIdentifierKey) : nullptr;
    const std::string identifier = stored ? *stored : identifiers_[path.section][path.row];
    // The override block sees the identifier first. Returning true means it has dealt with the
    // tap, so the row is only deselected; false lets the built-in action go ahead.
    if (cellActionOverrideBlock_ && cellActionOverrideBlock_(identifier)) {
        deselect(path);
        return;
    }
    auto& launcher = sys::DesktopLauncher::shared();
    const auto noCompletion = std::function<void(bool, const std::optional<fnd::Error>&)>();
    if (identifier == "twitterfollow") {
        // The follow may finish long after the tap, so the callback holds the controller weakly
        // and the row stays selected until it runs. shared_from_this requires the controller to be
        // owned by a shared pointer.
        std::weak_ptr<fnd::Object> weak = shared_from_this();
        followOnTwitterUsername(twitterUsername_.value_or(""), path, [weak, path] {
            if (auto self = std::static_pointer_cast<MVAboutViewController>(weak.lock())) {
                self->deselect(path);
            }
        });
    } else if (identifier == "facebooklike" || identifier == "facebooklikemorvane") {
        const auto& page = identifier == "facebooklike" ? appFacebookPageID_ : morvaneFacebookPageID_;
        launcher.openURL("fb://profile/" + page.value_or(""), noCompletion);
        deselect(path);
    } else if (identifier == "website") {
        launcher.openURL(kMakerWebsiteURL, noCompletion);
        deselect(path);
    } else if (identifier == "acknowledgements") {
        // The row is not deselected here; viewWillAppear does that when the user returns from the
        // pushed page.
        auto page = std::make_shared<MVWebViewController>();
        page->setTitle(kitString("about_acknowledgments_title"));
        page->loadHTLMString(acknowledgementsHTML());
        if (auto* navigation = navigationController()) {
            navigation->pushViewController(page, true);
        }
    }
}

// Each failure yields a one-line page in place of an error, so the caller can load the result
// without checking it.
std::string MVAboutViewController::acknowledgementsHTML() const {
    if (!acknowledgmentsURL_) {
        return oneLinePage("There are no acknowledgements.");
    }
    const auto markdown = readText(*acknowledgmentsURL_);
    if (!markdown) {
        EXLogWarning("[ABOUT] the acknowledgements cannot be read: %s", acknowledgmentsURL_->c_str());
        return oneLinePage("The acknowledgements cannot be read.");
    }
    // Plain Markdown; the default options leave raw HTML out of the page.
    char* fragment = cmark_markdown_to_html(markdown->data(), markdown->size(), CMARK_OPT_DEFAULT);
    if (!fragment) {
        return oneLinePage("The acknowledgements cannot be read.");
    }
    // cmark allocates the buffer with malloc and leaves it to the caller. Copying it into a string
    // first lets it be freed here, ahead of the returns below.
    const std::string html(fragment);
    std::free(fragment);
    auto bundle = ex_bundleNamed("MorvUIResources.ios");
    const auto page = bundle ? readText((bundle->path() / "acknowledgments_template.html").string()) : std::nullopt;
    if (!page) {
        EXLogWarning("[ABOUT] the acknowledgements template cannot be read");
        return oneLinePage("The acknowledgements page cannot be made.");
    }
    std::string out = *page;
    const std::string marker = "###TEMPLATE###";
    // The search goes on behind the inserted text. With a marker at 100 and 500 characters of HTML
    // it resumes at 600, so a marker that occurs in the acknowledgements themselves is left alone
    // and cannot make the loop run forever.
    for (std::size_t at = out.find(marker); at != std::string::npos; at = out.find(marker, at + html.size())) {
        out.replace(at, marker.size(), html);
    }
    return out;
}

// ---- Following --------------------------------------------------------------------------------------------------

void MVAboutViewController::followOnTwitterUsername(const std::string& username, const ui::IndexPath& indexPath,
                                                    std::function<void()> completion) {
    auto& accounts = sys::SocialAccounts::shared();
    if (!accounts.isAvailableForServiceType(sys::kSocialServiceTypeTwitter)) {
        return;
    }
    std::weak_ptr<fnd::Object> weak = shared_from_this();
    // The answer arrives by callback, so the arguments are captured by value: the references
    // passed in may be gone by then.
    accounts.requestAccessToAccountsWithType(
        sys::kAccountTypeIdentifierTwitter,
        [weak, username, indexPath, completion](bool granted, std::optional<fnd::Error>) {
            // Alerts, the sheet and the table belong to the main queue, so the whole reaction
            // moves there. The weak pointer is locked inside the block, which keeps the controller
            // alive while the block runs.
            fnd::DispatchQueue::main()->async([weak, username, indexPath, completion, granted] {
                auto self = std::static_pointer_cast<MVAboutViewController>(weak.lock());
                if (!self) {
                    return;
                }
                if (!granted) {
                    auto alert = ui::View::make<ui::AlertView>(
                        formatted(kitString("about_accessaccount_alert_title_format"), {"Twitter"}),
                        formatted(kitString("about_accessaccount_alert_msg_format"),
                                  {"Twitter", "Twitter", self->resolvedAppName()}),
                        nullptr, std::nullopt, std::vector<std::string>{kitString("OK")});
                    // After a refusal the completion waits until the alert has been answered, so
                    // the tapped row stays selected behind it.
                    ex_showWithCompletionHandler(*alert, [completion](long) {
                        if (completion) {
                            completion();
                        }
                    });
                    return;
                }
                const auto found =
                    sys::SocialAccounts::shared().accountsWithAccountType(sys::kAccountTypeIdentifierTwitter);
                if (found.empty()) {
                    if (completion) {
                        completion();
                    }
                    return;
                }
                // A single account leaves nothing to choose, so the request goes out at once; the
                // sheet below is for two or more.
                if (found.size() == 1) {
                    self->sendFollowRequest(username, found[0].identifier, completion);
                    return;
                }
                std::vector<std::string> names;
                for (const auto& a : found) {
                    names.push_back(a.username);
                }
                auto sheet =
                    ui::View::make<ui::ActionSheet>(formatted(kitString("about_followfrom_action_msg"), {username}),
                                                    nullptr, kitString("Cancel"), std::nullopt, names);
                // The sheet is anchored to the tapped row. The row's rectangle is in the table's
                // coordinates and has to be converted to those of the view the sheet is shown in.
                const ui::Rect row = self->tableView()->rectForRowAtIndexPath(indexPath);
                const ui::Rect inView = self->tableView()->convertRectToView(row, self->view().get());
                // The handler keeps its own copy of the account list, so a button index still
                // matches the names on the sheet if the accounts change while it is open. The
                // controller is locked again because the choice may come much later.
                ex_showFromRect(*sheet, inView, self->view().get(), true,
                                [weak, username, completion, found, sheet](long index) {
                                    auto s = std::static_pointer_cast<MVAboutViewController>(weak.lock());
                                    if (!s) {
                                        return;
                                    }
                                    // The buttons are the accounts in order, then Cancel.
                                    if (index < 0 || index == sheet->cancelButtonIndex() ||
                                        static_cast<std::size_t>(index) >= found.size()) {
                                        if (completion) {
                                            completion();
                                        }
                                        return;
                                    }
                                    s->sendFollowRequest(username, found[std::size_t(index)].identifier, completion);
                                });
            });
        });
}

void MVAboutViewController::sendFollowRequest(const std::string& username, const std::string& accountIdentifier,
                                              std::function<void()> completion) {
    sys::SocialRequest request;
    request.serviceType = sys::kSocialServiceTypeTwitter;
    request.method = "POST";
    request.url = kFollowRequestURL;
    request.parameters = {{"screen_name", username}};
    // Only the identifier was handed over; the account itself is looked up again when the request
    // is built.
    request.account = sys::SocialAccounts::shared().accountWithIdentifier(accountIdentifier);
    MVActivityHUD::showWithStatus(formatted(kitString("about_followfrom_hud_connecting_format"), {"Twitter"}),
                                  MVActivityHUDMaskTypeTransparent);
    std::weak_ptr<fnd::Object> weak = shared_from_this();
    sys::SocialAccounts::shared().performRequest(request, [weak, username,
                                                           completion](std::optional<sys::SocialResponse> response,
                                                                       std::optional<fnd::Error> error) {
        // A status outside 200–299 is a refusal as much as an error is.
        const bool ok = !error && response && response->statusCode >= 200 && response->statusCode < 300;
        // The outcome is reduced to one flag before the switch to the main queue, so the response
        // and the error need not be carried across.
        fnd::DispatchQueue::main()->async([weak, username, completion, ok] {
            if (!weak.lock()) {
                return;
            }
            if (ok) {
                const std::string thanks = formatted(kitString("about_followfrom_hud_thankyou_format"), {username});
                // On success the thanks take the place of the connecting status, and the
                // completion runs at once without waiting for them to disappear.
                MVActivityHUD::sharedShowImage(
                    ui::Image::imageNamed("MVActivityHUDChecked", ex_bundleNamed("MorvUIResources.ios")), thanks, 2.0);
                if (completion) {
                    completion();
                }
                return;
            }
            // The connecting status goes away before the alert comes up. As with a refused access,
            // the completion runs only once the alert is answered.
            MVActivityHUD::sharedDismiss();
            auto alert =
                ui::View::make<ui::AlertView>(kitString("about_followfrom_alert_title"),
                                              formatted(kitString("about_followfrom_alert_format"), {"Twitter"}),
                                              nullptr, std::nullopt, std::vector<std::string>{kitString("OK")});
            ex_showWithCompletionHandler(*alert, [completion](long) {
                if (completion) {
                    completion();
                }
            });
        });
    });
}
