// The core's refusals speak of quillrake-cli's options; the page offers the same help under its
// own names. Every such wording is mapped here, in one place.
const FEWER = '“Fewer colours”';
const MOVE = '“Move to erased space”';
const COUNT = '“Use this many colours”';

const RULES: [RegExp, string][] = [
  [/--fit \((\d+) colours fit\)/g, `${FEWER} ($1 colours fit)`],
  [/--free \(erased space at ([0-9A-F]+)\)/g, `${MOVE} (erased space at $1)`],
  // The page chooses no address of its own: that help is the command line's alone.
  [/(, | or )?--at ADDRESS( \(erased bytes of your choice\))?/g, ''],
  [/, or --min-quality \d+ accepts it in place/g, `, or ${FEWER} accepts it in place`],
  [/reduce them with --colours K \(2 to 256\) or --fit/g, `reduce them with ${COUNT} or ${FEWER}`],
  [/; --allow-large writes it anyway/g,
    '; the page does not write it (quillrake-cli replace --allow-large does)'],
  [/, --kind true-colour keeps every colour/g,
    ', and quillrake-cli replace --kind true-colour keeps every colour'],
  [/; --kind true-colour holds it/g, '; quillrake-cli replace --kind true-colour holds it'],
  // The work's own scratch files, which the user never named.
  [/ in \/tmp\/import /g, ' among the chosen files '],
  [/; \/tmp\/next\.raw was not written/g, '; the image is unchanged'],
  [/--free\b/g, MOVE],
  [/--fit\b/g, FEWER],
  // What is left when the command line's address was the only help.
  [/; would help$/, ''],
  [/; moves it at full colours, or /, '; '],
];

export function pageWording(message: string): string {
  let text = message;
  for (const [pattern, replacement] of RULES) text = text.replace(pattern, replacement);
  // "A, B would help" once a help was taken out: the last two joined by "or".
  return text.replace(/; ([^;]*), ([^,;]*) would help$/, (all, first: string, last: string) =>
    first.includes(' or ') ? all : `; ${first} or ${last} would help`);
}

// Whether a refusal is one the no-fit choices can answer (the picture is too big for its place
// or has too many colours), as against a file that is no PNG, a picture too large, ...
export function offersChoices(message: string): boolean {
  return / would help$|has more than 256 colours| fits its place of /.test(message);
}
