/*
 * Makes M4B and Opus audiobooks with FFmpeg in two stages. EncodePart runs a PartEncoder that
 * decodes one chunk's WAV, resamples it to mono and writes fixed-size encoded frames into a
 * Matroska part. Write has MuxParts copy every part's packets, retimed back to back, into a file
 * beside the target, together with tags, cover and chapters; it then syncs that file to disk and
 * lets it replace the target. PartTimeline counts the same packets to tell where each part is
 * heard. FFmpeg failures travel as AvFailure and come out as a reason text or a VbError.
 */
#include "audiobook/AvAudiobook.h"

#include <fcntl.h>
#include <unistd.h>
#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QtEndian>
#include <cerrno>
#include <memory>
#include <mutex>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include "app/FileRoutines.h"
#include "app/VbError.h"
#include "audiobook/Mp3Join.h"
#include "epub/EpubInfo.h"

namespace {

// What FFmpeg's error code says: the system's words for an errno, else FFmpeg's own.
QString AvText(int err) {
    // FFmpeg encodes system errors as the negated errno, so small negative codes go to ErrnoText:
    // AVERROR(ENOSPC) reads "No space left on device". Other codes, such as AVERROR_EOF, use
    // av_strerror.
    if (err < 0 && -err < 4096) {
        return ErrnoText(-err);
    }
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(err, text, sizeof text);
    return QString::fromLocal8Bit(text);
}

// A failure on the way: what was being done, and FFmpeg's error code (0: reason says it).
struct AvFailure {
    // err holds the negative FFmpeg code that caused the failure; when there is none it stays 0
    // and reason carries the text given to Said.
    QString what;
    int err = 0;
    QString reason;

    // The system's or FFmpeg's words alone, as the export reports them.
    QString Reason() const { return err < 0 ? AvText(err) : reason; }
    // Errno-based codes get their matching error number through ErrorFromErrno; anything else
    // becomes a path/file access error whose reason is FFmpeg's text or the Said text.
    VbError Error() const {
        if (err < 0 && -err < 4096) {
            return ErrorFromErrno(-err, what);
        }
        const QString said = Reason();
        return VbError(ErrorNumber::PathFileAccess, what.isEmpty() ? said : what + ": " + said, {},
                       said);
    }
};

AvFailure Said(const QString& reason) {
    return AvFailure{{}, 0, reason};
}

// Any negative result throws, with what naming the action in the message; zero and positive
// results, such as counts, pass.
void Check(int result, const QString& what = {}) {
    if (result < 0) {
        throw AvFailure{what, result, {}};
    }
}

struct InputCloser {
    void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
struct OutputCloser {
    void operator()(AVFormatContext* c) const {
        // Only formats that own a file have their pb closed; after CloseOutput pb is already null,
        // so only the context is freed.
        if (c->pb && !(c->oformat->flags & AVFMT_NOFILE)) {
            avio_closep(&c->pb);
        }
        avformat_free_context(c);
    }
};
struct CodecCloser {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameFree {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketFree {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct SwrFree {
    void operator()(SwrContext* s) const { swr_free(&s); }
};
struct FifoFree {
    void operator()(AVAudioFifo* f) const { av_audio_fifo_free(f); }
};
using Input = std::unique_ptr<AVFormatContext, InputCloser>;
using Output = std::unique_ptr<AVFormatContext, OutputCloser>;
using Codec = std::unique_ptr<AVCodecContext, CodecCloser>;
using Frame = std::unique_ptr<AVFrame, FrameFree>;
using Packet = std::unique_ptr<AVPacket, PacketFree>;

Input OpenInput(const QString& path) {
    // raw stays null when opening fails, so the Input only ever owns an opened context.
    AVFormatContext* raw = nullptr;
    Check(avformat_open_input(&raw, QFile::encodeName(path).constData(), nullptr, nullptr),
          "Cannot read " + path);
    Input in(raw);
    Check(avformat_find_stream_info(in.get(), nullptr), "Cannot read " + path);
    return in;
}

// Closes out's file, which must then be whole: a failed write shows here at the latest.
void CloseOutput(AVFormatContext* out, const QString& what) {
    if (out->pb) {
        avio_flush(out->pb);
        // A failed buffered write is only remembered in pb->error; it takes precedence over the
        // result of closing.
        const int err = out->pb->error;
        const int closed = avio_closep(&out->pb);
        Check(err < 0 ? err : closed, what);
    }
}

// One part: the WAV, decoded, resampled to the encoder's needs, encoded and stored.
class PartEncoder {
public:
    // Holds the encoder, output, FIFO and packet for one Run. codec_ and stop_ are references, so
    // both must outlive the object, as they do in EncodePart.
    PartEncoder(const AvAudiobook::Codec& codec, const std::atomic<bool>& stop)
        : codec_(codec), stop_(stop) {}

    void Run(const QString& wav, const QString& part) {
        Input in = OpenInput(wav);
        const int index = av_find_best_stream(in.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
        Check(index, "Cannot read " + wav);
        const AVStream* source = in->streams[index];
        const AVCodec* decoderCodec = avcodec_find_decoder(source->codecpar->codec_id);
        if (!decoderCodec) {
            throw Said("Cannot read " + wav + ": no decoder");
        }
        Codec decoder(avcodec_alloc_context3(decoderCodec));
        Check(avcodec_parameters_to_context(decoder.get(), source->codecpar));
        // A WAV without a channel order gets the default layout for its channel count, so the
        // resampler can be set up.
        if (decoder->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) {
            av_channel_layout_default(&decoder->ch_layout, decoder->ch_layout.nb_channels);
        }
        Check(avcodec_open2(decoder.get(), decoderCodec, nullptr), "Cannot read " + wav);

        const AVCodec* encoderCodec = avcodec_find_encoder_by_name(codec_.encoder);
        if (!encoderCodec) {
            throw Said(QStringLiteral("the encoder %1 is not installed").arg(codec_.encoder));
        }
        encoder_.reset(avcodec_alloc_context3(encoderCodec));
        AVCodecContext* enc = encoder_.get();
        // The encoder's first listed sample format is used, or planar float when it lists none.
        enc->sample_fmt =
            encoderCodec->sample_fmts ? encoderCodec->sample_fmts[0] : AV_SAMPLE_FMT_FLTP;
        // A codec sample rate of 0 keeps the WAV's own rate.
        enc->sample_rate = codec_.sampleRate > 0 ? codec_.sampleRate : decoder->sample_rate;
        // The output is always mono; the resampler mixes any other layout down to it.
        av_channel_layout_default(&enc->ch_layout, 1);
        enc->bit_rate = codec_.bitRate;
        // A time base of 1/rate makes every pts a sample count, which SendFrames relies on.
        enc->time_base = {1, enc->sample_rate};
        // One thread per encoder, since several parts are encoded at once on different threads.
        enc->thread_count = 1;
        // The global-header flag puts the codec headers into extradata, which the part stores and
        // MuxParts copies; for Opus that is where OpusPreSkip finds the pre-skip.
        enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        if (codec_.opus) {
            av_opt_set(enc->priv_data, "frame_duration", "20", 0);
        } else {
            // Speech at 64 kbit/s loses nothing audible with the fast coder, which keeps
            // pace with lame where the default one takes three times as long (see the
            // bench).
            enc->profile = FF_PROFILE_AAC_LOW;
            av_opt_set(enc->priv_data, "aac_coder", "fast", 0);
        }
        Check(avcodec_open2(enc, encoderCodec, nullptr), "the encoder could not start");
        // MuxParts and PartTimeline count time as packets times codec.frameSize, so a different
        // frame size would misplace every time; the part is refused instead.
        if (enc->frame_size != codec_.frameSize) {
            throw Said(QStringLiteral("the encoder made frames of an unexpected size"));
        }

        AVFormatContext* rawOut = nullptr;
        const QByteArray partName = QFile::encodeName(part);
        // Every part is Matroska, whichever container the finished file uses.
        Check(avformat_alloc_output_context2(&rawOut, nullptr, "matroska", partName.constData()));
        out_.reset(rawOut);
        AVStream* stream = avformat_new_stream(out_.get(), nullptr);
        if (!stream) {
            throw Said(AvText(AVERROR(ENOMEM)));
        }
        Check(avcodec_parameters_from_context(stream->codecpar, enc));
        stream->time_base = enc->time_base;
        Check(avio_open(&out_->pb, partName.constData(), AVIO_FLAG_WRITE), "Cannot write " + part);
        Check(avformat_write_header(out_.get(), nullptr), "Cannot write " + part);

        SwrContext* rawSwr = nullptr;
        Check(swr_alloc_set_opts2(&rawSwr, &enc->ch_layout, enc->sample_fmt, enc->sample_rate,
                                  &decoder->ch_layout, decoder->sample_fmt, decoder->sample_rate, 0,
                                  nullptr));
        std::unique_ptr<SwrContext, SwrFree> swr(rawSwr);
        Check(swr_init(swr.get()));
        // A one-channel FIFO that starts at four frames; Resample grows it before each write.
        fifo_.reset(av_audio_fifo_alloc(enc->sample_fmt, 1, enc->frame_size * 4));
        Packet packet(av_packet_alloc());
        Frame decoded(av_frame_alloc());
        encoded_.reset(av_packet_alloc());
        if (!fifo_ || !packet || !decoded || !encoded_) {
            throw Said(AvText(AVERROR(ENOMEM)));
        }

        // Pulls every frame the decoder has ready; EAGAIN means it needs more input, EOF that it
        // has been flushed.
        auto drainDecoder = [&] {
            for (;;) {
                const int got = avcodec_receive_frame(decoder.get(), decoded.get());
                if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) {
                    return;
                }
                Check(got, "Cannot read " + wav);
                Resample(swr.get(), decoded->extended_data, decoded->nb_samples);
                av_frame_unref(decoded.get());
            }
        };
        for (;;) {
            // stop is checked before each packet is read, so a stop returns quickly and leaves the
            // part without a trailer.
            if (stop_.load()) {
                return;
            }
            const int read = av_read_frame(in.get(), packet.get());
            if (read == AVERROR_EOF) {
                break;
            }
            Check(read, "Cannot read " + wav);
            if (packet->stream_index == index) {
                Check(avcodec_send_packet(decoder.get(), packet.get()), "Cannot read " + wav);
                drainDecoder();
            }
            av_packet_unref(packet.get());
        }
        // The flush order is decoder, resampler, the last partial frame, then the encoder, so no
        // buffered samples are lost.
        Check(avcodec_send_packet(decoder.get(), nullptr));
        drainDecoder();
        Resample(swr.get(), nullptr, 0);  // what the resampler still holds
        SendFrames(true);
        Check(avcodec_send_frame(enc, nullptr));
        DrainEncoder();
        Check(av_write_trailer(out_.get()), "Cannot write " + part);
        CloseOutput(out_.get(), "Cannot write " + part);
        // samples_ counts only the real samples sent, not the padding, so zero means nothing
        // audible was encoded.
        if (samples_ == 0) {
            // A chunk that made no sound (only pauses) adds nothing to the book, and a
            // container without packets would not read back.
            DeleteFileSafe(part);
        }
    }

private:
    void Resample(SwrContext* swr, uint8_t** data, int samples) {
        // swr_get_out_samples gives an upper bound for this input plus what the resampler still
        // holds; with null data it sizes the final flush.
        const int room = swr_get_out_samples(swr, samples);
        if (room <= 0) {
            return;
        }
        Check(av_audio_fifo_realloc(fifo_.get(), av_audio_fifo_size(fifo_.get()) + room));
        uint8_t* planes[1] = {nullptr};
        Check(av_samples_alloc(planes, nullptr, 1, room, encoder_->sample_fmt, 0));
        const int made = swr_convert(swr, planes, room, const_cast<const uint8_t**>(data), samples);
        if (made > 0) {
            av_audio_fifo_write(fifo_.get(), reinterpret_cast<void**>(planes), made);
        }
        // The temporary plane is freed before Check, so a failed conversion does not leak it.
        av_freep(&planes[0]);
        Check(made);
        SendFrames(false);
    }

    // Hands whole frames to the encoder; at the end also the last, shorter one (filled
    // with silence when the encoder takes only whole frames).
    void SendFrames(bool end) {
        AVCodecContext* enc = encoder_.get();
        const int size = enc->frame_size;
        // Example with 960-sample frames and 2500 samples left at the end: frames of 960 and 960
        // go out, then 580. The last one is sent as 580 if the encoder accepts a small last frame,
        // else as 960 with 380 samples of silence.
        while (av_audio_fifo_size(fifo_.get()) >= size ||
               (end && av_audio_fifo_size(fifo_.get()) > 0)) {
            const int take = std::min(size, av_audio_fifo_size(fifo_.get()));
            const bool small = (enc->codec->capabilities & AV_CODEC_CAP_SMALL_LAST_FRAME) != 0;
            Frame frame(av_frame_alloc());
            if (!frame) {
                throw Said(AvText(AVERROR(ENOMEM)));
            }
            frame->nb_samples = small ? take : size;
            frame->format = enc->sample_fmt;
            frame->sample_rate = enc->sample_rate;
            Check(av_channel_layout_copy(&frame->ch_layout, &enc->ch_layout));
            Check(av_frame_get_buffer(frame.get(), 0));
            // Silence is written first and the FIFO's samples over it, so only a padded tail stays
            // silent.
            av_samples_set_silence(frame->extended_data, 0, frame->nb_samples, 1, enc->sample_fmt);
            av_audio_fifo_read(fifo_.get(), reinterpret_cast<void**>(frame->extended_data), take);
            // pts is the sample position before this frame, and padding never advances samples_.
            frame->pts = samples_;
            samples_ += take;
            Check(avcodec_send_frame(enc, frame.get()));
            DrainEncoder();
        }
    }

    void DrainEncoder() {
        for (;;) {
            const int got = avcodec_receive_packet(encoder_.get(), encoded_.get());
            if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) {
                return;
            }
            Check(got);
            encoded_->stream_index = 0;
            // The muxer may have set its own stream time base when writing the header, so each
            // packet is rescaled from the encoder's 1/rate.
            av_packet_rescale_ts(encoded_.get(), encoder_->time_base, out_->streams[0]->time_base);
            Check(av_write_frame(out_.get(), encoded_.get()),
                  "Cannot write " + QString::fromUtf8(out_->url));
            av_packet_unref(encoded_.get());
        }
    }

    const AvAudiobook::Codec& codec_;
    const std::atomic<bool>& stop_;
    Codec encoder_;
    Output out_;
    std::unique_ptr<AVAudioFifo, FifoFree> fifo_;
    Packet encoded_;
    int64_t samples_ = 0;
};

void SetTag(AVDictionary** tags, const char* key, const QString& value) {
    // Empty values are skipped, so a book without a publisher, for instance, gets no empty tag.
    if (!value.isEmpty()) {
        av_dict_set(tags, key, value.toUtf8().constData(), 0);
    }
}

// The description, cut at a word as the MP3's comment is.
QString Description(const QString& text) {
    // The cut falls at the last space at or before the limit, unless that space lies in the first
    // half or there is none; then the text is cut at the limit itself. The kept text is trimmed
    // and an ellipsis added. With a limit of 100, a space at 80 cuts there, while a space only at
    // 30 cuts at 100.
    const int limit = id3limits::kCommentChars;
    if (text.size() <= limit) {
        return text;
    }
    qsizetype end = text.lastIndexOf(' ', limit);
    if (end < limit / 2) {
        end = limit;
    }
    return text.left(end).trimmed() + QStringLiteral("…");
}

// The book's tags: in the file's header for MP4, in the stream's comments for Ogg.
void AddTags(AVDictionary** tags, const BookInfo& info, bool opus) {
    // Opus gets upper-case Vorbis comment names and MP4 the lower-case keys FFmpeg's muxer takes.
    // The title doubles as the album and the creators as the album artist.
    SetTag(tags, opus ? "TITLE" : "title", info.title);
    SetTag(tags, opus ? "ALBUM" : "album", info.title);
    SetTag(tags, opus ? "ARTIST" : "artist", info.creators.join(QStringLiteral(", ")));
    SetTag(tags, opus ? "ALBUMARTIST" : "album_artist", info.creators.join(QStringLiteral(", ")));
    // The genre is set only when the book's package was read, and the year only when the date
    // gives a positive one.
    if (info.packageRead) {
        SetTag(tags, opus ? "GENRE" : "genre", QStringLiteral("Audiobook"));
    }
    if (const int year = BookYear(info.date); year > 0) {
        SetTag(tags, opus ? "DATE" : "date", QString::number(year));
    }
    const QString description = Description(info.description);
    SetTag(tags, opus ? "DESCRIPTION" : "description", description);
    SetTag(tags, opus ? "COMMENT" : "comment", description);
    SetTag(tags, opus ? "PUBLISHER" : "publisher", info.publisher);
    SetTag(tags, opus ? "LANGUAGE" : "language", info.language);
}

QSize ImageSize(const QByteArray& image) {
    QBuffer buffer;
    buffer.setData(image);
    buffer.open(QIODevice::ReadOnly);
    // An image Qt cannot read gives an invalid size, and then no cover is attached.
    return QImageReader(&buffer).size();
}

// Opus keeps the samples it skips at the start (pre-skip) in its header, at 48 kHz.
int OpusPreSkip(const AVCodecParameters* par) {
    // The pre-skip is bytes 10 and 11 of the Opus header, little-endian; shorter extradata gives
    // 0.
    if (par->extradata_size >= 12) {
        return qFromLittleEndian<quint16>(par->extradata + 10);
    }
    return 0;
}

// Copies every part's packets into made, one part after another, behind one header.
void MuxParts(const AvAudiobook::Codec& codec, const AudiobookContent& content, const QString& made,
              const QString& target) {
    const QString cannotWrite = "Cannot write " + target;
    std::vector<Input> parts;
    for (const QString& part : content.parts) {
        // A missing part is a chunk that made no sound and is skipped; every existing part is
        // opened here and stays open until its packets are copied.
        if (PathExists(part)) {
            parts.push_back(OpenInput(part));
        }
    }
    if (parts.empty() || parts.front()->nb_streams < 1) {
        throw Said(QStringLiteral("no part of the book was encoded"));
    }
    const AVCodecParameters* first = parts.front()->streams[0]->codecpar;
    const int rate = first->sample_rate;
    // The delay is the number of samples the player skips at the start: for Opus it is read from
    // the first part's header, for the other codec it is taken as 1024.
    const int delay = codec.opus ? OpusPreSkip(first) : 1024;

    AVFormatContext* rawOut = nullptr;
    const QByteArray madeName = QFile::encodeName(made);
    Check(avformat_alloc_output_context2(&rawOut, nullptr, codec.muxer, madeName.constData()));
    Output out(rawOut);
    AVStream* audio = avformat_new_stream(out.get(), nullptr);
    if (!audio) {
        throw Said(AvText(AVERROR(ENOMEM)));
    }
    // The stream parameters and extradata come from the first part; all parts come from the same
    // codec settings of this object.
    Check(avcodec_parameters_copy(audio->codecpar, first));
    // The part container's codec tag may not suit the target muxer, and 0 lets the muxer choose
    // its own.
    audio->codecpar->codec_tag = 0;
    // A chapter cut from the middle starts with a packet of its own: nothing to skip.
    const auto& track = content.track;
    const bool cut = track && track->fromUs > 0;
    // Example: a whole book with delay 1024 gets padding 1024; a chapter with fromUs 0 does not
    // count as cut and keeps that padding too.
    audio->codecpar->initial_padding = cut ? 0 : delay;
    audio->time_base = {1, rate};

    const BookInfo& info = content.info;
    AVStream* cover = nullptr;
    if (content.details) {
        AVDictionary** tags = codec.opus ? &audio->metadata : &out->metadata;
        AddTags(tags, info, codec.opus);
        // A chapter track replaces the book title with its own and adds its number: "3/12" as one
        // MP4 tag, or separate TRACKNUMBER and TRACKTOTAL comments in Opus.
        if (track) {
            SetTag(tags, codec.opus ? "TITLE" : "title", track->title);
            if (codec.opus) {
                SetTag(tags, "TRACKNUMBER", QString::number(track->number));
                SetTag(tags, "TRACKTOTAL", QString::number(track->total));
            } else {
                SetTag(tags, "track", QStringLiteral("%1/%2").arg(track->number).arg(track->total));
            }
        }
        const QSize size = info.cover.isEmpty() ? QSize() : ImageSize(info.cover);
        // Opus carries the cover as a base64 FLAC picture comment; MP4 carries it as an
        // attached-picture stream whose single packet is written after the header.
        if (size.isValid() && codec.opus) {
            av_dict_set(&audio->metadata, "METADATA_BLOCK_PICTURE",
                        FlacPictureComment(info.cover, info.coverMime, size.width(), size.height())
                            .constData(),
                        0);
        } else if (size.isValid()) {
            cover = avformat_new_stream(out.get(), nullptr);
            if (!cover) {
                throw Said(AvText(AVERROR(ENOMEM)));
            }
            cover->disposition = AV_DISPOSITION_ATTACHED_PIC;
            cover->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
            // Only image/png is told apart; every other type is marked as JPEG.
            cover->codecpar->codec_id =
                info.coverMime == QLatin1String("image/png") ? AV_CODEC_ID_PNG : AV_CODEC_ID_MJPEG;
            cover->codecpar->width = size.width();
            cover->codecpar->height = size.height();
            cover->time_base = {1, 90000};
        }
        // Chapters: the muxers write them as their formats want them. An MP4 chapter track
        // starts with the audio: what is read before the first heading (the title page) is
        // a chapter of its own, named after the book.
        std::vector<ChapterTime> chapters = track ? std::vector<ChapterTime>() : content.chapters;
        // Example: a first heading at 12000 ms adds a first chapter from 0 to 12000 ms, named
        // after the book or, without a title, after the target's base name. Opus gets no such
        // chapter.
        if (!codec.opus && !chapters.empty() && chapters.front().startMs > 0) {
            const QString lead =
                info.title.isEmpty() ? QFileInfo(target).completeBaseName() : info.title;
            chapters.insert(chapters.begin(), {lead, 0, chapters.front().startMs});
        }
        if (!chapters.empty()) {
            out->chapters =
                static_cast<AVChapter**>(av_calloc(chapters.size(), sizeof(AVChapter*)));
            if (!out->chapters) {
                throw Said(AvText(AVERROR(ENOMEM)));
            }
            for (const ChapterTime& c : chapters) {
                auto* ch = static_cast<AVChapter*>(av_mallocz(sizeof(AVChapter)));
                if (!ch) {
                    throw Said(AvText(AVERROR(ENOMEM)));
                }
                // Ids run 1, 2, 3 and so on, since nb_chapters counts the chapters already stored.
                ch->id = out->nb_chapters + 1;
                ch->time_base = {1, 1000};
                ch->start = c.startMs;
                // An end that is not after the start is pushed to the start plus 1 ms, so no
                // chapter has zero or negative length.
                ch->end = std::max(c.endMs, c.startMs + 1);
                av_dict_set(&ch->metadata, "title", c.title.toUtf8().constData(), 0);
                out->chapters[out->nb_chapters++] = ch;
            }
        }
    }

    // The file is opened only once all streams, tags and chapters exist, because the header
    // written next includes them.
    Check(avio_open(&out->pb, madeName.constData(), AVIO_FLAG_WRITE), cannotWrite);
    AVDictionary* options = nullptr;
    if (!codec.opus) {
        // The brand of an audiobook, which the muxer would take from a name ending in .m4b;
        // the file is made under a name of its own.
        av_dict_set(&options, "brand", "M4B ", 0);
    }
    const int header = avformat_write_header(out.get(), &options);
    // The options are freed before Check, so a failed header does not leak them.
    av_dict_free(&options);
    Check(header, cannotWrite);
    if (cover) {
        Packet picture(av_packet_alloc());
        if (!picture) {
            throw Said(AvText(AVERROR(ENOMEM)));
        }
        // The cover goes out once, with pts 0, before any audio packet.
        Check(av_new_packet(picture.get(), static_cast<int>(info.cover.size())));
        std::memcpy(picture->data, info.cover.constData(), static_cast<size_t>(info.cover.size()));
        picture->stream_index = cover->index;
        picture->flags |= AV_PKT_FLAG_KEY;
        picture->pts = picture->dts = 0;
        Check(av_write_frame(out.get(), picture.get()), cannotWrite);
    }
    // Each packet lasts one frame; the first part's delay is skipped by the player.
    Packet packet(av_packet_alloc());
    if (!packet) {
        throw Said(AvText(AVERROR(ENOMEM)));
    }
    // A chapter of its own takes the packets that begin in its time.
    const int64_t from = track ? track->fromUs * rate / 1000000 : 0;
    const int64_t to = track && track->toUs >= 0 ? track->toUs * rate / 1000000 : INT64_MAX;
    // next is the source position of the packet being read; it starts at -delay so the first delay
    // samples come before 0. written is the output timestamp and starts at -delay as well, unless
    // the track is cut, to match initial_padding.
    int64_t next = -delay;
    int64_t written = cut ? 0 : -delay;
    for (Input& part : parts) {
        for (;;) {
            const int read = av_read_frame(part.get(), packet.get());
            if (read == AVERROR_EOF) {
                break;
            }
            Check(read, "Cannot read " + QString::fromUtf8(part->url));
            const bool audioPacket = packet->stream_index == 0;
            // A packet belongs to the chapter when its start lies in [from, to); a from of 0
            // admits everything from the very start, including the delay packets.
            const bool inTime = (from == 0 || next >= from) && next < to;
            // Each audio packet counts as one frame and the parts' own timestamps are ignored, so
            // the parts join without gaps.
            next += audioPacket ? codec.frameSize : 0;
            // Example for M4B with delay 1024 and 1024-sample frames: the first packet gets pts
            // -1024, the second 0, then 1024 and onward across all parts.
            if (audioPacket && inTime) {
                packet->pts = packet->dts = written;
                packet->duration = codec.frameSize;
                packet->pos = -1;
                written += codec.frameSize;
                av_packet_rescale_ts(packet.get(), {1, rate}, audio->time_base);
                Check(av_write_frame(out.get(), packet.get()), cannotWrite);
            }
            av_packet_unref(packet.get());
        }
        // Each part's reader is freed as soon as its packets are copied.
        part.reset();
    }
    Check(av_write_trailer(out.get()), cannotWrite);
    CloseOutput(out.get(), cannotWrite);
}

}  // namespace

// Builds a FLAC picture block of big-endian 32-bit fields: type, MIME length and text, empty
// description, width, height, depth, colour count, then data length and data. It is
// base64-encoded, as the METADATA_BLOCK_PICTURE comment expects.
QByteArray FlacPictureComment(const QByteArray& image, const QString& mime, int width, int height) {
    QByteArray block;
    auto put = [&block](quint32 value) {
        char bytes[4];
        qToBigEndian(value, bytes);
        block.append(bytes, 4);
    };
    const QByteArray type = mime.toLatin1();
    put(3);  // front cover
    put(static_cast<quint32>(type.size()));
    block += type;
    put(0);  // no description
    put(static_cast<quint32>(width));
    put(static_cast<quint32>(height));
    put(24);  // colour depth
    put(0);   // not indexed
    put(static_cast<quint32>(image.size()));
    block += image;
    return block.toBase64();
}

AvAudiobook::AvAudiobook(const Codec& codec) : codec_(codec) {
    // Failures are reported by the export in its own words; FFmpeg's log stays quiet.
    static std::once_flag quiet;
    // call_once sets the process-wide log level a single time, however many objects are made and
    // on whatever threads.
    std::call_once(quiet, [] { av_log_set_level(AV_LOG_QUIET); });
}

QString AvAudiobook::EncodePart(const QString& wav, const QString& part,
                                const std::atomic<bool>& stop) const {
    try {
        // A fresh PartEncoder for each call keeps parts encoded at once apart; only AvFailure
        // becomes a returned reason, and any other exception passes to the caller.
        PartEncoder(codec_, stop).Run(wav, part);
        return {};
    } catch (const AvFailure& f) {
        return f.Reason();
    }
}

void AvAudiobook::Write(const AudiobookContent& content, const QString& target) const {
    // Every step works on made; the target is touched only by ReplaceTarget, after made is
    // complete and synced.
    const QString made = CreateFileBeside(target);
    try {
        MuxParts(codec_, content, made, target);
        // On the disk before it may replace the target: a crash never leaves half a book.
        const int fd = ::open(QFile::encodeName(made).constData(), O_RDONLY | O_CLOEXEC);
        // fsync's EINVAL, given for files that cannot be synced, is not treated as a failure.
        if (fd < 0 || (::fsync(fd) != 0 && errno != EINVAL)) {
            // errno is read before close can change it.
            const int err = errno;
            if (fd >= 0) {
                ::close(fd);
            }
            throw ErrorFromErrno(err, "Cannot write " + target);
        }
        ::close(fd);
    } catch (const AvFailure& f) {
        // On every failure the half-made file is deleted; an AvFailure is turned into a VbError
        // carrying the system's or FFmpeg's reason.
        DeleteFileSafe(made);
        throw f.Error();
    } catch (...) {
        DeleteFileSafe(made);
        throw;
    }
    ReplaceTarget(made, target);
}

std::vector<qint64> AvAudiobook::PartTimeline(const QStringList& parts) const {
    // The file plays every packet of every part, less the first part's delay: part i is
    // heard from the packets before it on, its own delay being the one its predecessor
    // ends with, and its first sample after its own delay.
    std::vector<qint64> timeline;
    int64_t packets = 0;
    int rate = 0;
    int delay = 0;
    try {
        for (const QString& part : parts) {
            // Each part's entry is the packet count before it; a missing part gets the same value
            // as the next entry, since it adds no packets.
            timeline.push_back(packets);
            if (!PathExists(part)) {
                continue;  // a chunk without sound
            }
            Input in = OpenInput(part);
            // The rate and the delay come from the first part that exists, as they do in MuxParts.
            if (rate == 0) {
                rate = in->streams[0]->codecpar->sample_rate;
                delay = codec_.opus ? OpusPreSkip(in->streams[0]->codecpar) : 1024;
            }
            Packet packet(av_packet_alloc());
            while (packet && av_read_frame(in.get(), packet.get()) >= 0) {
                packets += packet->stream_index == 0 ? 1 : 0;
                av_packet_unref(packet.get());
            }
        }
    } catch (const AvFailure&) {
        return {};  // the file will fail to be written for the same reason
    }
    // No part existed, so there is no timeline and the caller falls back on the WAV lengths.
    if (rate <= 0) {
        return {};
    }
    timeline.push_back(packets);
    // Example for M4B at 44100 Hz: parts of 100 and 50 packets give [0, 100, 150]. In samples that
    // is 0, 102400, and 153600 less the delay, which is 152576. In microseconds it is 0, 2321995
    // and 3459773.
    for (size_t i = 0; i < timeline.size(); ++i) {
        const int64_t samples =
            timeline[i] * codec_.frameSize - (i + 1 == timeline.size() ? delay : 0);
        timeline[i] = samples * 1000000 / rate;
    }
    return timeline;
}

// M4B settings: AAC at 64 kbit/s in 1024-sample frames. The sample rate of 0 lets each part keep
// its WAV's rate, and the ipod muxer writes the file.
M4bAudiobook::M4bAudiobook() : AvAudiobook({"aac", 0, 64000, 1024, "ipod", ".m4b", false}) {}

// Opus at 48000 Hz and 32 kbit/s; 960 samples is the 20 ms frame PartEncoder asks for, and the ogg
// muxer joins the parts.
OpusAudiobook::OpusAudiobook()
    : AvAudiobook({"libopus", 48000, 32000, 960, "ogg", ".opus", true}) {}
