/*
 * Builds the Search & AI rows and keeps them in step with the preferences and the analysis engine.
 * analysisState() gathers the live facts, and analysisRows() turns them and the preferences into
 * the set of optional rows; shape() writes that set as a string and build() lays it out, so both
 * must ask with the same inputs. Closures given to bind() read the repository again and update the
 * widgets in place. removeModels() and clearRanking() act, change the pane's own short-lived state
 * and call refresh(), and timers of the view end that state.
 */
#include "ui/settings/search_ai_pane.h"

#include "analysis/analysis_jobs.h"
#include "desk/local_desk_repo.h"
#include "ui/dialogs/dialog_parts.h"
#include "ui/settings/settings_rows.h"
#include "ui/settings/settings_view.h"
#include "ui/widgets/fonts.h"
#include "ui/widgets/text_block.h"

#include <QHBoxLayout>
#include <QPointer>
#include <QVBoxLayout>

namespace vemba::settings {

namespace {

constexpr char32_t kTrashIcon = 0xE18E;
// Applies only when something was freed: the message then goes after 4 s. With nothing freed no
// timer is started, and the message stays until the next removal.
constexpr qint64 kFreedMessageMs = 4000;
constexpr qint64 kClearedMs = 2000;

// What describing does in this build: the engine makes titles by rules and ships no
// language or vision model, so there is nothing to fetch and no long wait per item. A
// title is the first line of the item's words: a note's own, or the text read from a
// picture; nothing else about a picture (its camera, its date, what it shows) is read.
QString describeItemsText()
{
    return QStringLiteral("Give saved items a short title and topic tags from their words, so you can search what "
                          "a note or a screenshot is about. Applies to vault items and every photo. Titles come from "
                          "simple rules on this device: a note's first line, or the first line of text read from a "
                          "picture (a photo with no text in it gets none). Nothing is downloaded, and it runs in the "
                          "background.");
}

ColorOf toneColor(AnalysisTone tone)
{
    // There is no default case, so a compiler that warns about unhandled enumerators points here
    // when a tone is added; until handled, such a tone is drawn muted.
    switch (tone) {
    case AnalysisTone::hint:
        return token(&VembaColors::textHint);
    case AnalysisTone::accent:
        return token(&VembaColors::accent);
    case AnalysisTone::success:
        return token(&VembaColors::successText);
    case AnalysisTone::muted:
        break;
    }
    return token(&VembaColors::textMuted);
}

} // namespace

SearchAiPane::SearchAiPane(SettingsView& view) : SettingsPane(view) {}

AnalysisState SearchAiPane::analysisState() const
{
    AnalysisState s;
    s.status = repo().mullStatus();
    // analysis() can be null; waiting and downloading then keep the defaults of AnalysisState.
    if (const AnalysisJobs* jobs = repo().analysis()) {
        s.waiting = jobs->pendingAnalysis();
        s.downloading = jobs->modelsDownloading();
    }
    s.removing = repo().removingModels();
    s.modelsBytes = view().modelsBytes();
    // True just while m_freed holds text, so the choice of rows can take the message into account.
    s.justFreed = !m_freed.isEmpty();
    return s;
}

QString SearchAiPane::shape() const
{
    // One digit for each optional part, in this order: options and models shown with the other two
    // hidden reads "1010". A new conditional row in build() needs its flag here too, or the string
    // stays the same when that row comes or goes.
    const AnalysisRows rows = analysisRows(repo().prefs(), analysisState());
    return QStringLiteral("%1%2%3%4")
        .arg(int(rows.options))
        .arg(int(rows.describeHistory))
        .arg(int(rows.models))
        .arg(int(rows.clearRanking));
}

void SearchAiPane::build(QVBoxLayout* column)
{
    LocalDeskRepo* rp = &repo();
    const AnalysisRows rows = analysisRows(rp->prefs(), analysisState());
    // Used only inside build(), so it may capture by reference; the closure given to bind() is
    // kept for later and therefore copies row and read. The first value and each update go through
    // the same read function, so they show the same preference.
    auto toggle = [&](ToggleRowSpec spec, std::function<bool(const DeskPreferences&)> read) {
        spec.value = read(rp->prefs());
        ToggleRow* row = toggleRow(std::move(spec));
        bind([this, row, read] { row->setValue(read(repo().prefs())); });
        column->addWidget(row);
        return row;
    };

    column->addWidget(sectionLabel(QStringLiteral("Search & AI")));

    // The analysis switch with the engine's state.
    {
        auto* row = new SettingsRow;
        // Relies on content() of a SettingsRow being a QHBoxLayout. The cast is unchecked, so
        // another layout type there would be undefined behaviour; the other rows built by hand
        // below rely on it too.
        auto* l = static_cast<QHBoxLayout*>(row->content());
        auto* col = new QVBoxLayout;
        col->setSpacing(0);
        col->addWidget(titleText(QStringLiteral("On-device smart tags")));
        col->addSpacing(2);
        col->addWidget(subText(QStringLiteral("Classifies saved (Vault) items locally: categories, content tags, and "
                                              "searchable OCR text from images. Nothing leaves your device."),
                               1.4));
        col->addSpacing(5);
        auto* status = new LineText(QString(), monoFont(10), token(&VembaColors::textMuted));
        status->setObjectName(QStringLiteral("analysisStatus"));
        col->addWidget(status);
        auto* tagging = new LineText(QString(), monoFont(10), token(&VembaColors::accent));
        tagging->setObjectName(QStringLiteral("tagging"));
        col->addSpacing(3);
        col->addWidget(tagging);
        l->addLayout(col, 1);
        l->addSpacing(16);
        auto* sw = new SettingsToggle(rp->prefs().mlEnrich, [this] {
            // Without an engine the switch does not react.
            if (repo().mullStatus() == MullStatus::unavailable)
                return;
            // Flips the stored preference, not the state the switch draws; present() sets the
            // switch from what is stored.
            repo().setMlEnrich(!repo().prefs().mlEnrich);
        });
        sw->setObjectName(QStringLiteral("analysisSwitch"));
        l->addWidget(sw, 0, Qt::AlignVCenter);
        auto present = [this, status, tagging, sw] {
            const AnalysisStatusLine line = analysisStatusLine(repo().mullStatus());
            status->setText(line.text);
            status->setColor(toneColor(line.tone));
            // No value means no line: the label is hidden, not merely blank, so the layout gives
            // it no height.
            const std::optional<QString> t = taggingLine(repo().prefs().mlEnrich, analysisState().waiting);
            tagging->setText(t.value_or(QString()));
            tagging->setVisible(t.has_value());
            sw->setValue(repo().prefs().mlEnrich);
        };
        // Called once here so that the row is right from the start; the same closure then goes to
        // bind() for later updates.
        present();
        bind(present);
        column->addWidget(row);
    }

    // These rows form one block, the speed choice and the history switch included, so
    // describeHistory has an effect in build() only while options is set too.
    if (rows.options) {
        // Designated initialisers must follow the order of the struct's fields, so .sub comes
        // after .setter and, further down, after .last. No .value is given in these calls because
        // toggle() fills it in.
        toggle({.label = QStringLiteral("Image text (OCR)"), .setter = [rp](bool on) { rp->setAiOcr(on); },
                .sub = QStringLiteral("Pull searchable text out of images and screenshots.")},
               [](const DeskPreferences& p) { return p.aiOcr; });
        toggle({.label = QStringLiteral("Smart content tags"), .setter = [rp](bool on) { rp->setAiImageTags(on); },
                .sub = QStringLiteral("Tag what an image shows (people, animal, product…). The primary category is "
                                      "kept either way.")},
               [](const DeskPreferences& p) { return p.aiImageTags; });
        toggle({.label = QStringLiteral("Semantic search"), .setter = [rp](bool on) { rp->setAiEmbeddings(on); },
                .sub = QStringLiteral("Embed items so you can search by meaning, not just keywords. Off makes search "
                                      "lexical-only.")},
               [](const DeskPreferences& p) { return p.aiEmbeddings; });
        // The preference read back for this switch is richCaptions, although the setter is named
        // setDescribeItems().
        toggle({.label = QStringLiteral("Describe items"), .setter = [rp](bool on) { rp->setDescribeItems(on); },
                .sub = describeItemsText()},
               [](const DeskPreferences& p) { return p.richCaptions; });
        // Analysis speed.
        auto* row = new SettingsRow;
        auto* l = static_cast<QHBoxLayout*>(row->content());
        auto* col = new QVBoxLayout;
        col->setSpacing(2);
        col->addWidget(titleText(QStringLiteral("Analysis speed")));
        col->addWidget(subText(QStringLiteral("How much CPU the background passes may use. Gentle keeps an old or busy "
                                              "machine responsive; Fast finishes sooner but competes with what you "
                                              "are doing.")));
        l->addLayout(col, 1);
        l->addSpacing(16);
        // speedSegment() turns the stored speed into an index, and speedValues().at(i) turns a
        // tapped index back into a speed, so speedLabels() and speedValues() must keep the same
        // order and length.
        auto* seg = new SettingsSegmented(speedLabels(), speedSegment(rp->prefs().analysisSpeed),
                                          [rp](int i) { rp->setAnalysisSpeed(speedValues().at(i)); });
        seg->setObjectName(QStringLiteral("analysisSpeed"));
        l->addWidget(seg, 0, Qt::AlignVCenter);
        bind([this, seg] { seg->setSelected(speedSegment(repo().prefs().analysisSpeed)); });
        column->addWidget(row);
        if (rows.describeHistory)
            toggle({.label = QStringLiteral("Describe history too"),
                    .setter = [rp](bool on) { rp->setDescribeEverything(on); },
                    .sub = QStringLiteral("Also describe clipboard items you never saved to the vault. Most copies are "
                                          "throwaway and each costs about a second, so this is off unless you want "
                                          "everything covered.")},
                   [](const DeskPreferences& p) { return p.describeEverything; });
    }

    if (rows.models) {
        auto* row = new SettingsRow;
        row->setObjectName(QStringLiteral("modelsRow"));
        auto* l = static_cast<QHBoxLayout*>(row->content());
        auto* col = new QVBoxLayout;
        col->setSpacing(0);
        col->addWidget(titleText(modelsTitle()));
        col->addSpacing(2);
        // Kept in a variable, unlike the fixed title above, because the wording depends on
        // mlEnrich and is set again in present().
        auto* description = new TextBlock(modelsDescription(rp->prefs().mlEnrich), sansFont(11.5),
                                          &VembaColors::textMuted);
        description->setLineHeight(1.4);
        col->addWidget(description);
        auto* freed = new LineText(QString(), monoFont(10.5), token(&VembaColors::successText));
        freed->setObjectName(QStringLiteral("freed"));
        col->addSpacing(4);
        col->addWidget(freed);
        l->addLayout(col, 1);
        l->addSpacing(16);
        auto* size = new LineText(QString(), monoFont(12), token(&VembaColors::textSecondary));
        size->setObjectName(QStringLiteral("modelsSize"));
        l->addWidget(size, 0, Qt::AlignVCenter);
        l->addSpacing(10);
        // Made with neither label nor handler; present() supplies the label for the current state,
        // and the handler when removal is allowed.
        auto* remove = btn(QString(), kTrashIcon, {}, {.danger = true});
        remove->setObjectName(QStringLiteral("removeModels"));
        l->addWidget(remove, 0, Qt::AlignVCenter);
        auto present = [this, description, freed, size, remove] {
            const AnalysisState s = analysisState();
            const bool on = repo().prefs().mlEnrich;
            description->setText(modelsDescription(on));
            freed->setText(m_freed);
            freed->setVisible(!m_freed.isEmpty());
            size->setText(modelsSizeText(s.modelsBytes));
            // Starts from the button's current spec, so only the label changes and the icon and
            // danger style remain.
            GhostButtonSpec spec = remove->spec();
            spec.label = removeLabel(s.removing);
            remove->setSpec(spec);
            // An empty function takes the press handler away, so a press cannot start a removal
            // while removeEnabled() says no.
            remove->setOnPressed(removeEnabled(on, s) ? std::function<void()>([this] { removeModels(); })
                                                      : std::function<void()>());
        };
        present();
        bind(present);
        column->addWidget(row);
    }

    // The mark for the last row depends on what follows: with the clear-ranking row below, this
    // row gives it up; without that row, this one is the last.
    toggle({.label = QStringLiteral("Personalized ranking"), .setter = [rp](bool on) { rp->setPersonalRank(on); },
            .last = !rows.clearRanking,
            .sub = QStringLiteral("Items you pick often, for a search or into an app, rank higher over time. Learned "
                                  "and stored on this device only.")},
           [](const DeskPreferences& p) { return p.personalRank; });

    if (rows.clearRanking) {
        auto* row = new SettingsRow(true);
        auto* l = static_cast<QHBoxLayout*>(row->content());
        l->addWidget(subText(QStringLiteral("Start fresh: forget which items ranking has learned to favor.")), 1);
        l->addSpacing(16);
        auto* link = new LineText(QString(), monoFont(11), token(&VembaColors::accent));
        link->setObjectName(QStringLiteral("clearRanking"));
        link->setOnTap([this] { clearRanking(); });
        l->addWidget(link, 0, Qt::AlignVCenter);
        auto present = [this, link] {
            const bool cleared = rankingCleared();
            link->setText(cleared ? QStringLiteral("Cleared") : QStringLiteral("Clear learned ranking"));
            link->setColor(cleared ? token(&VembaColors::successText) : token(&VembaColors::accent));
        };
        present();
        bind(present);
        column->addWidget(row);
    }
}

void SearchAiPane::removeModels()
{
    // The old message goes at once, so the result of an earlier removal is not shown while this
    // one runs.
    m_freed.clear();
    refresh();
    QPointer<SettingsView> v(&view());
    repo().removeModels([this, v](qint64 freed) {
        // The answer may come after the window has gone.
        if (!v)
            return;
        // The message is set only once the size has been loaded again, so one refresh shows the
        // new size and the freed amount together.
        v->loadModelsBytes([this, freed] {
            m_freed = freedMessage(freed);
            refresh();
            if (freed > 0)
                view().later(kFreedMessageMs, [this] {
                    m_freed.clear();
                    refresh();
                });
        });
    });
}

void SearchAiPane::clearRanking()
{
    // The memory is cleared and the counter raised before refresh(), so the redraw already finds
    // the new state.
    repo().clearPersonalMemory();
    ++m_clearedTimers;
    refresh();
    // Each tap shows "Cleared" for 2 s from that tap; the first timer still ends the
    // display at its own time.
    view().later(kClearedMs, [this] {
        m_clearedTimers = 0;
        refresh();
    });
}

} // namespace vemba::settings
