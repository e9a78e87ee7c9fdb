// Changing pictures through the window's real widgets, offscreen: a replace in its own place,
// one that does not fit answered by fewer colours, by erased space or by a colour count (each
// saved image compared with what quillrake-cli replace writes), cancelled dialogs, the loaded
// file refused as a target, the patch, the '*' and the question before changes are lost.
#include "ChangingPicturesTest.h"

#include <QCommandLinkButton>
#include <QFile>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QSpinBox>

#include "GalleryPage.h"
#include "base/Text.h"
#include "base/Version.h"
#include "session/ReplaceCommands.h"

namespace {

using Kind = ReplaceChoice::Kind;

// A w x h drawing as a PNG file: diagonal stripes two pixels wide in `colours` hues, with
// transparent corners; a smooth blend of far more than 256 colours when colours is 0.
quill::PngPicture WriteDrawing(const QString& path, int w, int h, int colours) {
  quill::PngPicture p;
  p.Reset(w, h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const QColor c = colours == 0
                           ? QColor(x * 255 / (w - 1), y * 255 / (h - 1), (x * y) % 256)
                           : QColor::fromHsv(((x / 2 + 5 * y) % colours) * 359 / colours, 190, 250);
      const int dx = std::min(x, w - 1 - x), dy = std::min(y, h - 1 - y);
      const bool corner = (4 - dx) * (4 - dx) + (4 - dy) * (4 - dy) > 20 && dx < 4 && dy < 4;
      p.SetPixelColour(
          x, y,
          corner ? 0u : static_cast<std::uint32_t>(c.red() | c.green() << 8 | c.blue() << 16));
      p.AlphaRow(y)[x] = corner ? 0 : 255;
    }
  }
  p.SavePngFile(path.toStdString());
  return p;
}

QByteArray ReadAll(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  return f.readAll();
}

QString Hex8(std::uint32_t v) {
  return QStringLiteral("%1").arg(v, 8, 16, QLatin1Char('0')).toUpper();
}

}  // namespace

void ChangingPicturesTest::initTestCase() {
  SetUpHome();
}

void ChangingPicturesTest::init() {
  OpenWindow();
}

void ChangingPicturesTest::cleanup() {
  form_.reset();
}

void ChangingPicturesTest::Replace(const QString& png, std::optional<ReplaceChoice> choice) {
  dialogs_.files.push_back(png.toStdString());
  if (choice) dialogs_.replaceChoices.push_back(*choice);
  Find<QAction>("ReplacePicture1")->trigger();
}

void ChangingPicturesTest::replacesLikeTheCommandLine_data() {
  QTest::addColumn<int>("colours");          // of the new picture; 0 for over 256
  QTest::addColumn<int>("answer");           // to the replace dialog; -1 when none is asked
  QTest::addColumn<int>("count");            // the colour count answered
  QTest::addColumn<QStringList>("options");  // of quillrake-cli replace
  QTest::addColumn<QString>("status");

  QTest::newRow("in its own place")
      << 6 << -1 << 0 << QStringList() << QStringLiteral("in its own place");
  // Fitting chosen in the dialog takes the count it offered, whatever its quality.
  QTest::newRow("fitted by colours")
      << 200 << int(Kind::Fit) << 0 << QStringList{"--fit", "--min-quality", "0"}
      << QStringLiteral("in its own place, reduced to");
  QTest::newRow("moved to erased space")
      << 200 << int(Kind::Free) << 0 << QStringList{"--free"} << QStringLiteral("moved to");
  QTest::newRow("reduced to a colour count")
      << 0 << int(Kind::Colours) << 4 << QStringList{"--colours", "4"}
      << QStringLiteral("in its own place, reduced to 4 colours");
}

void ChangingPicturesTest::replacesLikeTheCommandLine() {
  QFETCH(int, colours);
  QFETCH(int, answer);
  QFETCH(int, count);
  QFETCH(QStringList, options);
  QFETCH(QString, status);
  const QString tag =
      QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-'));
  const QString png = dir_.filePath(tag + QStringLiteral(".png"));
  const quill::PngPicture drawn = WriteDrawing(png, 64, 48, colours);

  LoadSample();
  SelectRow(2);  // 0101 of WALLPAPERS: 64 x 48 in a place of 2212 bytes
  const QString address = Cell(8, 2);
  const QString sizeOfRow1 = Cell(9, 1);
  QCOMPARE(form_->windowTitle(), Caption(QStringLiteral("demo.raw")));
  Replace(png, answer < 0 ? std::nullopt
                          : std::optional(ReplaceChoice{static_cast<Kind>(answer), count}));
  QVERIFY2(dialogs_.errors.empty(), dialogs_.errors.empty() ? "" : dialogs_.errors[0].c_str());

  // The dialog came only where the picture could not take its place as it is, said why with
  // the sizes, and offered what the answer chose.
  QCOMPARE(dialogs_.offers.size(), std::size_t(answer < 0 ? 0 : 1));
  if (answer >= 0) {
    const ReplaceOffer& offer = dialogs_.offers[0];
    QVERIFY2(offer.problem.startsWith(QStringLiteral("The new picture for 0101 ")),
             qPrintable(offer.problem));
    if (colours == 0) {
      QVERIFY(offer.problem.contains(QStringLiteral("more than 256 colours")));
      QVERIFY(offer.detail.contains(QStringLiteral("2212 bytes")));
      QVERIFY(offer.colourCount && offer.fit && !offer.fitColours);
    } else {
      // 200 hues and the transparent corners
      QVERIFY2(offer.problem.contains(QStringLiteral("with 201 colours, but its place holds 2212 "
                                                     "bytes.")),
               qPrintable(offer.problem));
      QVERIFY(offer.fitColours && *offer.fitColours < 200);
      QVERIFY(offer.freeAddress.has_value());
    }
  }

  // The pack listed again with the current row's new picture shown, and the image unsaved.
  QVERIFY2(form_->Status().startsWith(QStringLiteral("Replaced 0101: ")),
           qPrintable(form_->Status()));
  QVERIFY2(form_->Status().contains(status), qPrintable(form_->Status()));
  QCOMPARE(form_->windowTitle(), Caption(QStringLiteral("demo.raw"), true));
  QCOMPARE(State().grid.CurrentRow(), 2);
  VerifyPreviewShowsCurrentRow();
  QCOMPARE(Text("Label2"), QStringLiteral("64 : 48"));
  if (answer == int(Kind::Free)) {
    const std::uint32_t moved = *dialogs_.offers[0].freeAddress;
    QVERIFY(
        form_->Status().contains(QStringLiteral("moved to ") + Hex8(moved) + QStringLiteral(", ")));
    QCOMPARE(Cell(8, 2), QString::number(moved));
    QCOMPARE(Cell(6, 2), Hex8(moved));
    // The sizes are what each picture occupies, not the gaps the listing now finds: the moved
    // picture's encoded bytes, and for the row before it the bytes it always had. Both rows
    // are marked, and the moved one says where it went.
    const auto& grid = State().grid;
    const QString encoded = form_->Status().section(QLatin1Char(' '), 2, 2);
    QCOMPARE(Cell(9, 2), encoded);
    QCOMPARE(Cell(7, 2), Hex8(Cell(9, 2).toUInt()));
    // 0100's own bytes: its gap but for the padding before the next picture.
    QVERIFY(Cell(9, 1).toUInt() <= sizeOfRow1.toUInt() &&
            Cell(9, 1).toUInt() + 4 > sizeOfRow1.toUInt());
    QVERIFY(QString::fromStdString(grid.Cell(quill::GridColumn::Size, 1)) != sizeOfRow1);
    // Only their size cells (IMG_sz and the decimal size) are marked and say why.
    auto* model = Grid()->model();
    for (int r = 0; r < 3; ++r) {
      for (int c = 0; c < model->columnCount(); ++c) {
        const bool sizeCell = c == 6 || c == 8;
        QCOMPARE(model->index(r, c).data(GridModel::MarkedRole).toBool(), r < 2 && sizeCell);
        QCOMPARE(model->index(r, c)
                     .data(Qt::ToolTipRole)
                     .toString()
                     .contains(QStringLiteral(" It occupies ")),
                 r < 2 && sizeCell);
      }
    }
    const QModelIndex movedRow = model->index(1, 8);
    QVERIFY(
        movedRow.data(Qt::ToolTipRole)
            .toString()
            .startsWith(
                QStringLiteral("Moved from %1 to %2.").arg(Hex8(address.toUInt()), Hex8(moved))));
    // The gallery says the same of the moved picture's thumbnail.
    const GalleryModel* gallery = Find<GalleryPage>("Gallery")->Model();
    const QString thumbnailTip =
        gallery->data(gallery->index(gallery->IndexOfRow(2)), Qt::ToolTipRole).toString();
    const QString moveTip =
        movedRow.data(Qt::ToolTipRole).toString().section(QLatin1Char('\n'), 0, 0);
    QVERIFY(
        moveTip.contains(QStringLiteral(" It occupies ") + Cell(9, 2) + QStringLiteral(" bytes")));
    QVERIFY2(thumbnailTip.contains(moveTip), qPrintable(thumbnailTip));
    Find<QAction>("ZoomFit")->trigger();
    Shot(QStringLiteral("window-replaced.png"));
  } else {
    QCOMPARE(Cell(8, 2), address);
  }
  if (answer < 0 || answer == int(Kind::Free)) {
    QVERIFY(SamePixels(State().currentPicture, drawn));  // every colour kept
  }
  QVERIFY(Find<QAction>("SavePatchAs1")->isEnabled());

  // Saved beside the loaded image, it is the file the command line writes for the same change.
  const QString saved = dir_.filePath(tag + QStringLiteral(".raw"));
  dialogs_.files.push_back(saved.toStdString());
  Find<QAction>("SaveImageAs1")->trigger();
  QVERIFY2(dialogs_.errors.empty(), dialogs_.errors.empty() ? "" : dialogs_.errors[0].c_str());
  QCOMPARE(QString::fromStdString(dialogs_.suggested.back()),
           dir_.filePath(QStringLiteral("demo-changed.raw")));
  QCOMPARE(form_->windowTitle(), Caption(tag + QStringLiteral(".raw")));
  QVERIFY2(form_->Status().startsWith(QStringLiteral("Saved the image as ") + saved + ": "),
           qPrintable(form_->Status()));

  const QString cli = dir_.filePath(tag + QStringLiteral("-cli.raw"));
  QProcess run;
  run.start(
      QStringLiteral(QUILL_CLI_PATH),
      QStringList{"replace", rawPath_, "--pack", "0", "--index", "1", png, "--out", cli} + options);
  QVERIFY(run.waitForFinished(60000));
  QVERIFY2(run.exitCode() == 0, run.readAllStandardError().constData());
  const QByteArray written = ReadAll(saved);
  QCOMPARE(written.size(), ReadAll(rawPath_).size());
  QVERIFY(written != ReadAll(rawPath_));
  QVERIFY(written == ReadAll(cli));
}

void ChangingPicturesTest::writesTheKindChosen() {
  const QString png = dir_.filePath(QStringLiteral("packed.png"));
  WriteDrawing(png, 64, 48, 6);
  LoadSample();
  SelectRow(2);  // 0101 of WALLPAPERS: run-length, kind byte 2E
  dialogs_.kinds.push_back(std::nullopt);
  Replace(png, std::nullopt);
  QVERIFY(dialogs_.oldKinds == std::vector<QString>{QStringLiteral("2E")});
  QCOMPARE(form_->windowTitle(),
           Caption(QStringLiteral("demo.raw")));  // cancelled: nothing changed

  dialogs_.kinds.push_back(quill::KindChoice::Packed);
  Replace(png, std::nullopt);
  QVERIFY2(dialogs_.errors.empty(), dialogs_.errors.empty() ? "" : dialogs_.errors[0].c_str());
  QCOMPARE(Cell(3, 2), QStringLiteral("13"));  // 7 colours in 3 bits, one transparency bit
  const QString saved = dir_.filePath(QStringLiteral("packed.raw"));
  dialogs_.files.push_back(saved.toStdString());
  Find<QAction>("SaveImageAs1")->trigger();
  const QString cli = dir_.filePath(QStringLiteral("packed-cli.raw"));
  QProcess run;
  run.start(QStringLiteral(QUILL_CLI_PATH),
            QStringList{"replace", rawPath_, "--pack", "0", "--index", "1", png, "--out", cli,
                        "--kind", "packed"});
  QVERIFY(run.waitForFinished(60000));
  QVERIFY2(run.exitCode() == 0, run.readAllStandardError().constData());
  QVERIFY(ReadAll(saved) == ReadAll(cli));
}

void ChangingPicturesTest::cancelledDialogsChangeNothing() {
  LoadSample();
  SelectRow(2);
  Find<QAction>("SaveasPNG2")->trigger();  // ~/pic/0101.png, which the chooser then proposes
  const QImage preview = Preview();
  const QString address = Cell(8, 2);

  dialogs_.files.push_back(std::nullopt);
  Find<QAction>("ReplacePicture1")->trigger();
  QCOMPARE(QString::fromStdString(dialogs_.suggested.back()),
           dir_.filePath(QStringLiteral("pic/0101.png")));
  QVERIFY(dialogs_.offers.empty());

  const QString png = dir_.filePath(QStringLiteral("many.png"));
  WriteDrawing(png, 64, 48, 200);
  Replace(png);  // the replace dialog is cancelled
  QCOMPARE(dialogs_.offers.size(), std::size_t{1});
  QVERIFY(dialogs_.errors.empty());
  QCOMPARE(form_->Status(), QStringLiteral("Picture 0101 left as it was"));
  QCOMPARE(form_->windowTitle(), Caption(QStringLiteral("demo.raw")));
  QVERIFY(State().imageEditor->Changes().Empty());
  QVERIFY(!Find<QAction>("SavePatchAs1")->isEnabled());
  QCOMPARE(Cell(8, 2), address);
  QCOMPARE(Preview(), preview);

  // A PNG with more pixels than a picture may have is refused as it is read, as the command
  // line refuses it, before anything is worked out for the dialog.
  const QString huge = dir_.filePath(QStringLiteral("huge.png"));
  QImage big(2049, 2048, QImage::Format_RGB888);
  big.fill(Qt::darkGreen);
  QVERIFY(big.save(huge));
  const std::size_t previewed = dialogs_.previewed.size();
  Replace(huge);
  QCOMPARE(dialogs_.errors.size(), std::size_t{1});
  QVERIFY2(dialogs_.errors[0].find("2049 x 2048 pixels, more than the limit of 4194304") !=
               std::string::npos,
           dialogs_.errors[0].c_str());
  QCOMPARE(dialogs_.previewed.size(), previewed);
  QVERIFY(State().imageEditor->Changes().Empty());
  dialogs_.errors.clear();

  // The real dialog offers what is known, each answer on its own button.
  const ReplaceOffer offer = dialogs_.offers[0];
  QVERIFY(offer.fitColours && offer.freeAddress);
  auto answer = [this](const ReplaceOffer& o, const char* button, int colours = 0) {
    ReplaceDialog dialog(o, form_.get());
    dialog.show();
    if (!QTest::qWaitForWindowExposed(&dialog)) return ReplaceChoice{Kind::Cancel, -1};
    if (colours != 0) dialog.findChild<QSpinBox*>(QStringLiteral("ColourCount"))->setValue(colours);
    if (button == nullptr) {
      SaveShot(&dialog, QStringLiteral("replace-dialog.png"));
      dialog.reject();
    } else {
      QTest::mouseClick(dialog.findChild<QPushButton*>(QString::fromLatin1(button)),
                        Qt::LeftButton);
    }
    return dialog.result() == QDialog::Accepted ? dialog.Choice() : ReplaceChoice{Kind::Cancel, 0};
  };
  QCOMPARE(int(answer(offer, nullptr).kind), int(Kind::Cancel));
  QCOMPARE(int(answer(offer, "FitButton").kind), int(Kind::Fit));
  QCOMPARE(int(answer(offer, "FreeButton").kind), int(Kind::Free));
  const ReplaceChoice reduce = answer(offer, "ReduceButton", 12);
  QCOMPARE(int(reduce.kind), int(Kind::Colours));
  QCOMPARE(reduce.colours, 12);
  {
    ReplaceDialog dialog(offer);
    QCOMPARE(dialog.findChild<QCommandLinkButton*>(QStringLiteral("FitButton"))->text(),
             QStringLiteral("Fit with %1 colours").arg(*offer.fitColours));
    const auto* free = dialog.findChild<QCommandLinkButton*>(QStringLiteral("FreeButton"));
    QCOMPARE(free->text(), QStringLiteral("Move to erased space at ") + Hex8(*offer.freeAddress));
    QVERIFY(free->description().startsWith(QStringLiteral("With 201 colours")));
    QCOMPARE(dialog.findChild<QSpinBox*>(QStringLiteral("ColourCount"))->value(),
             *offer.fitColours);
  }
  ReplaceOffer none;
  none.problem = QStringLiteral("Nothing can make it fit.");
  ReplaceDialog nothing(none);
  QCOMPARE(nothing.findChildren<QPushButton*>().size(), 1);  // Cancel alone
}

void ChangingPicturesTest::savesTheImageAndThePatch() {
  for (const char* name : {"ReplacePicture1", "SaveImageAs1", "SavePatchAs1"}) {
    QVERIFY2(!Find<QAction>(name)->isEnabled(), name);
  }
  // Where the commands stand: the grid's popup and the Picture menu, and "Fille" before Quit.
  QVERIFY(Find<QMenu>("PopupMenu1")->actions().contains(Find<QAction>("ReplacePicture1")));
  QVERIFY(Find<QMenu>("PictureMenu")->actions().contains(Find<QAction>("ReplacePicture1")));
  const QList<QAction*> fille = Find<QMenu>("Fille1")->actions();
  QCOMPARE(fille.indexOf(Find<QAction>("SavePatchAs1")), fille.indexOf(Find<QAction>("Quit")) - 2);
  QVERIFY(fille.indexOf(Find<QAction>("SaveImageAs1")) > fille.indexOf(Find<QAction>("LoadFF1")));

  LoadSample();
  QVERIFY(Find<QAction>("ReplacePicture1")->isEnabled());
  QVERIFY(Find<QAction>("SaveImageAs1")->isEnabled());
  QVERIFY(!Find<QAction>("SavePatchAs1")->isEnabled());

  // The hidden commands keep to themselves: "Replace" reads nothing, and "load pic" writes the
  // image in memory only, nothing to save.
  const QString png = dir_.filePath(QStringLiteral("few.png"));
  const quill::PngPicture drawn = WriteDrawing(png, 40, 30, 6);
  dialogs_.files.push_back(png.toStdString());
  Find<QAction>("Replace1")->trigger();
  dialogs_.files.push_back(png.toStdString());
  form_->loadpic1Click();
  QVERIFY(dialogs_.errors.empty());
  QCOMPARE(Text("Label2"), QStringLiteral("40 : 30"));
  QCOMPARE(form_->windowTitle(), Caption(QStringLiteral("demo.raw")));
  QVERIFY(!Find<QAction>("SavePatchAs1")->isEnabled());

  PickPack(1);
  SelectRow(2);  // 0201 of ICON_16BIT_V2, 24 x 24
  const QString at = QString::fromStdString(
      quill::Hex(static_cast<std::uint32_t>(std::stoul(State().grid.Cell(8, 2))), 8));
  Replace(png);
  QCOMPARE(form_->Status().left(15), QStringLiteral("Replaced 0201: "));
  QVERIFY(Find<QAction>("SavePatchAs1")->isEnabled());

  // Never over the loaded file: the session's message, and the changes stay unsaved.
  const QByteArray original = ReadAll(rawPath_);
  dialogs_.files.push_back(rawPath_.toStdString());
  Find<QAction>("SaveImageAs1")->trigger();
  QCOMPARE(dialogs_.errors.size(), std::size_t{1});
  QVERIFY2(QString::fromStdString(dialogs_.errors[0])
               .startsWith(QStringLiteral("The new image file ") + rawPath_ +
                           QStringLiteral(" is the image itself")),
           dialogs_.errors[0].c_str());
  QCOMPARE(ReadAll(rawPath_), original);
  QCOMPARE(form_->windowTitle(), Caption(QStringLiteral("demo.raw"), true));

  // The patch saves the changes too; it names the picture and changes the bytes it replaced.
  const QString patch = dir_.filePath(QStringLiteral("icons.vkp"));
  dialogs_.files.push_back(patch.toStdString());
  Find<QAction>("SavePatchAs1")->trigger();
  QCOMPARE(dialogs_.errors.size(), std::size_t{1});
  QCOMPARE(QString::fromStdString(dialogs_.suggested.back()),
           dir_.filePath(QStringLiteral("demo.vkp")));
  const QString text = QString::fromLatin1(ReadAll(patch));
  QVERIFY2(text.startsWith(QLatin1Char(';')) &&
               text.section(QLatin1Char('\n'), 0, 0).contains(QStringLiteral("0201")),
           qPrintable(text.left(200)));
  QVERIFY(text.contains(QStringLiteral("\r\n") + at.left(7)));  // the picture's first bytes
  QCOMPARE(form_->windowTitle(), Caption(QStringLiteral("demo.raw")));
  QVERIFY(form_->Status().startsWith(QStringLiteral("Saved the patch as ") + patch));
  QVERIFY(Find<QAction>("SavePatchAs1")->isEnabled());  // the changes are still there to save
  QVERIFY(SamePixels(State().currentPicture, drawn));
}

void ChangingPicturesTest::asksBeforeLosingChanges() {
  const QString png = dir_.filePath(QStringLiteral("small.png"));
  WriteDrawing(png, 32, 24, 6);
  QString shown = QStringLiteral("demo.raw");  // the file the window speaks of
  auto replaceRow2 = [&] {
    SelectRow(2);
    Replace(png);
    QCOMPARE(Cell(1, 2), QStringLiteral("32"));
    QCOMPARE(form_->windowTitle(), Caption(shown, true));
  };
  LoadSample();
  replaceRow2();

  // A cancelled Load RAW lists the image in memory again: nothing is lost, nothing asked.
  dialogs_.files.push_back(std::nullopt);
  Find<QAction>("LoadFF1")->trigger();
  QVERIFY(dialogs_.questions.empty());
  QCOMPARE(Cell(1, 2), QStringLiteral("32"));

  // Loading a file asks first; Cancel keeps the changed image.
  LoadSample();
  QCOMPARE(dialogs_.questions.size(), std::size_t{1});
  QCOMPARE(dialogs_.questions[0],
           QStringLiteral("The picture changed in demo.raw is not saved. Save the image as a new "
                          "file before opening demo.raw?"));
  QCOMPARE(Cell(1, 2), QStringLiteral("32"));
  QCOMPARE(form_->windowTitle(), Caption(QStringLiteral("demo.raw"), true));

  // Saving first: a cancelled save dialog stops the load, a save lets it go on.
  dialogs_.unsavedAnswers = {UnsavedAnswer::SaveImage, UnsavedAnswer::SaveImage};
  dialogs_.files = {rawPath_.toStdString(), std::nullopt};
  Find<QAction>("LoadFF1")->trigger();
  QCOMPARE(Cell(1, 2), QStringLiteral("32"));
  const QString saved = dir_.filePath(QStringLiteral("kept.raw"));
  dialogs_.files = {rawPath_.toStdString(), saved.toStdString()};
  Find<QAction>("LoadFF1")->trigger();
  QVERIFY(dialogs_.errors.empty());
  QVERIFY(QFile::exists(saved));
  QCOMPARE(Cell(1, 2), QStringLiteral("64"));  // demo.raw opened again as it is on disk
  QCOMPARE(form_->windowTitle(), Caption(QStringLiteral("demo.raw")));

  // Discarding loads; a drop asks the same.
  replaceRow2();
  dialogs_.unsavedAnswers = {UnsavedAnswer::Discard};
  form_->OpenImage(saved);
  QCOMPARE(dialogs_.questions.size(), std::size_t{4});
  QCOMPARE(Cell(1, 2), QStringLiteral("32"));  // kept.raw holds the replaced picture
  QCOMPARE(form_->windowTitle(), Caption(QStringLiteral("kept.raw")));
  shown = QStringLiteral("kept.raw");

  // Closing asks too: Cancel keeps the window open, Discard closes it.
  PickPack(1);
  replaceRow2();
  QVERIFY(!form_->close());
  QVERIFY(form_->isVisible());
  QVERIFY(dialogs_.questions.back().endsWith(QStringLiteral("before closing?")));
  dialogs_.unsavedAnswers = {UnsavedAnswer::Discard};
  QVERIFY(form_->close());
  QVERIFY(!form_->isVisible());
}
