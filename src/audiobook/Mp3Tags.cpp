/*
 * Builds ID3v2.3 tags with TagLib from a book's details and chapter times, and measures a tag
 * already at the start of bytes. RenderTag serves both the whole book's tag and each chapter
 * track's tag. Every text passes through Text, which cuts it to a character limit, and through
 * AddText, which makes no frame for an empty value, so details the book lacks are simply absent.
 * Id3LanguageCode supplies both the TLAN frame and the comment frame's language. Id3v2TagSize
 * decodes a tag's synchsafe size so that frame scanning can start after it.
 */
#include "audiobook/Mp3Tags.h"

#include <taglib/attachedpictureframe.h>
#include <taglib/chapterframe.h>
#include <taglib/commentsframe.h>
#include <taglib/id3v2tag.h>
#include <taglib/tableofcontentsframe.h>
#include <taglib/textidentificationframe.h>
#include <QLocale>
#include <QStringList>

#include "epub/EpubInfo.h"

namespace {

// Every text goes out as UTF-16 with a byte-order mark: ID3v2.3 knows no UTF-8, and
// Latin-1 would lose most of the world's names.
constexpr auto kEncoding = TagLib::String::UTF16;

// The limit counts QString characters; the cut text is handed to TagLib through a wide string.
TagLib::String Text(const QString& text, int limit = id3limits::kTextChars) {
    const QString cut = text.left(limit);
    return TagLib::String(cut.toStdWString());
}

// An empty value adds no frame at all. The tag takes ownership of every frame added to it, which
// is why frames are made with new throughout.
void AddText(TagLib::ID3v2::Tag& tag, const char* id, const QString& value) {
    if (value.isEmpty()) {
        return;
    }
    auto* frame = new TagLib::ID3v2::TextIdentificationFrame(TagLib::ByteVector(id), kEncoding);
    frame->setText(Text(value));
    tag.addFrame(frame);
}

// Text longer than the limit is cut at the last space at or before the limit, unless that space
// lies before half the limit (or there is none, which gives -1), and then it is cut hard at the
// limit. Either way the text is trimmed and an ellipsis appended. With limit 2000: a space at 1990
// gives 1990 characters plus the ellipsis; a last space at 800 gives 2000 plus the ellipsis. The
// result is at most limit + 1 characters.
QString CutAtWord(const QString& text, int limit) {
    if (text.size() <= limit) {
        return text;
    }
    qsizetype end = text.lastIndexOf(' ', limit);
    if (end < limit / 2) {
        end = limit;
    }
    return text.left(end).trimmed() + QStringLiteral("…");
}

}  // namespace

QByteArray Id3LanguageCode(const QString& bookLanguage) {
    const QString tag = bookLanguage.trimmed();
    if (tag.isEmpty()) {
        return {};
    }
    // Only the primary subtag is kept: "en-GB" becomes "en" and "pt_BR" becomes "pt".
    QString primary = tag;
    for (const QChar sep : {QChar('-'), QChar('_')}) {
        primary = primary.section(sep, 0, 0);
    }
    // An unknown code maps to AnyLanguage and the C locale names no language: either gives an
    // empty result.
    const QLocale::Language language = QLocale::codeToLanguage(primary);
    if (language == QLocale::AnyLanguage || language == QLocale::C) {
        return {};
    }
    // Bibliographic codes, as ID3 readers match them ("ger", not "deu").
    const QString code = QLocale::languageToCode(language, QLocale::ISO639Part2B);
    // Anything but a three-letter code is refused, because ID3 language fields are exactly three
    // bytes.
    return code.size() == 3 ? code.toLatin1() : QByteArray();
}

namespace {

// The tag of the whole book (track 0), or of one of its chapters as a file of its own.
QByteArray RenderTag(const BookInfo& info, const std::vector<ChapterTime>& chapters,
                     const QString& trackTitle, int track, int tracks) {
    // A whole-book tag with no package read and no chapters renders nothing, so the MP3 gets no
    // tag at all. Track tags (track > 0) are always rendered.
    if (!info.packageRead && chapters.empty() && track == 0) {
        return {};
    }
    TagLib::ID3v2::Tag tag;
    // A track is titled with its chapter, while TALB always holds the book's title, so a player
    // groups the tracks as one album.
    AddText(tag, "TIT2", track > 0 ? trackTitle : info.title);
    AddText(tag, "TALB", info.title);
    if (track > 0) {
        // The frame holds the track number and the count, for example "3/12".
        AddText(tag, "TRCK", QStringLiteral("%1/%2").arg(track).arg(tracks));
    }
    AddText(tag, "TPE1", info.creators.join(QStringLiteral(", ")));
    AddText(tag, "TPUB", info.publisher);
    if (info.packageRead) {
        AddText(tag, "TCON", QStringLiteral("Audiobook"));
    }
    if (const int year = BookYear(info.date); year > 0) {
        AddText(tag, "TDRC", QString::number(year));  // written as TYER in version 2.3
    }
    const QByteArray language = Id3LanguageCode(info.language);
    if (!language.isEmpty()) {
        AddText(tag, "TLAN", QString::fromLatin1(language));
    }
    if (!info.description.isEmpty()) {
        auto* comment = new TagLib::ID3v2::CommentsFrame(kEncoding);
        // The comment frame needs three language bytes; "XXX" stands for an unknown language when
        // no code was found.
        comment->setLanguage(language.isEmpty() ? TagLib::ByteVector("XXX")
                                                : TagLib::ByteVector(language.constData(), 3));
        // CutAtWord can return limit + 1 characters because of the ellipsis, so Text is given one
        // character more and does not cut the ellipsis off.
        comment->setText(Text(CutAtWord(info.description, id3limits::kCommentChars),
                              id3limits::kCommentChars + 1));
        tag.addFrame(comment);
    }
    if (!info.cover.isEmpty()) {
        auto* picture = new TagLib::ID3v2::AttachedPictureFrame;
        picture->setTextEncoding(kEncoding);
        picture->setType(TagLib::ID3v2::AttachedPictureFrame::FrontCover);
        picture->setMimeType(Text(info.coverMime));
        picture->setPicture(
            TagLib::ByteVector(info.cover.constData(), static_cast<unsigned>(info.cover.size())));
        tag.addFrame(picture);
    }
    // Chapters get the ids ch1, ch2 and so on, in order. Each CHAP frame carries its own TIT2,
    // with start and end in milliseconds cast to unsigned 32 bits.
    if (!chapters.empty()) {
        TagLib::ByteVectorList ids;
        for (size_t i = 0; i < chapters.size(); ++i) {
            const ChapterTime& c = chapters[i];
            const TagLib::ByteVector id(QStringLiteral("ch%1").arg(i + 1).toLatin1().constData());
            auto* title = new TagLib::ID3v2::TextIdentificationFrame("TIT2", kEncoding);
            title->setText(Text(c.title));
            // Byte offsets are unknown: all bits set tells readers to go by the times.
            TagLib::ID3v2::FrameList embedded;
            embedded.append(title);
            auto* chapter = new TagLib::ID3v2::ChapterFrame(id, static_cast<unsigned>(c.startMs),
                                                            static_cast<unsigned>(c.endMs),
                                                            0xFFFFFFFFu, 0xFFFFFFFFu, embedded);
            tag.addFrame(chapter);
            ids.append(id);
        }
        // One top-level, ordered CTOC frame lists every chapter id in order, so that readers show
        // the chapters as one sequence.
        auto* toc = new TagLib::ID3v2::TableOfContentsFrame("toc", ids);
        toc->setIsTopLevel(true);
        toc->setIsOrdered(true);
        tag.addFrame(toc);
    }
    // The tag is rendered as version 2.3, so TagLib writes the 2.4 frames in their 2.3 forms.
    const TagLib::ByteVector bytes = tag.render(TagLib::ID3v2::v3);
    return QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

}  // namespace

QByteArray RenderAudiobookTag(const BookInfo& info, const std::vector<ChapterTime>& chapters) {
    return RenderTag(info, chapters, {}, 0, 0);
}

QByteArray RenderTrackTag(const BookInfo& info, const QString& title, int track, int tracks) {
    return RenderTag(info, {}, title, track, tracks);
}

// An ID3v2 header is 10 bytes: "ID3", two version bytes, a flags byte at index 5, and four size
// bytes, each holding 7 bits. Size bytes 00 00 02 01 give (2 << 7) | 1 = 257, so the tag is 10 +
// 257 = 267 bytes, or 277 when flag 0x10 announces a footer. A size byte with its top bit set
// means no tag, and the result is 0.
qint64 Id3v2TagSize(const QByteArray& head) {
    if (head.size() < 10 || !head.startsWith("ID3")) {
        return 0;
    }
    qint64 size = 0;
    for (int i = 6; i < 10; ++i) {
        const auto b = static_cast<unsigned char>(head[i]);
        if (b & 0x80) {
            return 0;  // not a synchsafe size: no tag
        }
        size = (size << 7) | b;
    }
    const bool footer = (static_cast<unsigned char>(head[5]) & 0x10) != 0;
    return 10 + size + (footer ? 10 : 0);
}
