// The decoder's search settings, beside pocketsphinx's defaults, for every
// build of the recognizer. They were chosen with bench/speech_bench (the
// default deck and a library of 500 names, three voices, pink noise) and
// checked on command sets the choice was not made on (its --seed).
//
// - Wider beams: with hundreds of names in the grammar, the default word
//   beam (1e-29) dropped the right word before its end was heard, and
//   some sentences came back empty.
// - Eight of the model's Gaussians per frame instead of four: a closer
//   score for a small cost.
// - A smaller phone insertion weight and likelier noise and silence: the
//   quiet around a command is the room's noise, and the decoder read it as
//   one more word ("fifty" heard as "fifty eight").
// - Cepstral means from the recording itself ("batch") instead of carried
//   over from the recordings before it ("live"), so that how a sentence is
//   heard and weighed depends less on what was heard before it. On the
//   speech bench's development set as right as "live", within the point by
//   which either moves from run to run.
//
// Plain data; safe from any thread.
#pragma once

namespace veltrano::speech {

struct DecoderSetting {
  const char* Name;   // a pocketsphinx argument, as "-wbeam"
  const char* Value;  // its value, as the command line writes it
};

inline constexpr DecoderSetting kDecoderSettings[] = {
    {"-beam", "1e-80"}, {"-pbeam", "1e-80"},   {"-wbeam", "1e-60"}, {"-topn", "8"},
    {"-pip", "0.5"},    {"-fillprob", "1e-2"}, {"-silprob", "0.1"}, {"-cmn", "batch"},
};

}  // namespace veltrano::speech
