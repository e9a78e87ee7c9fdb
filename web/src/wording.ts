// The core words its refusals in the page's terms already (web/core/Binding.cpp); what is left
// are the page's own scratch files in the command's messages, which the user never named.
const RULES: [RegExp, string][] = [
  [/ in \/tmp\/import /g, ' among the chosen files '],
  // An imported file as the chosen folder or ZIP names it.
  [/\/tmp\/import\//g, ''],
  [/; \/tmp\/next\.raw was not written/g, '; the image is unchanged'],
  // The chosen PNG, language pack or patch lines, which the message's reader has just chosen.
  [/ \/tmp\/(new\.png|lang\.txt|lines\.vkp)\b/g, ''],
];

export function pageWording(message: string): string {
  let text = message;
  for (const [pattern, replacement] of RULES) text = text.replace(pattern, replacement);
  return text;
}

// A count as the page's messages write it: 268,435,456.
export function count(n: number): string {
  return n.toLocaleString('en');
}

// A pack name or another firmware text inside a message, as the command line shows it: its
// control characters (C0, DEL, C1) as \xHH, so that the message stays one line.
export function oneLine(text: string): string {
  return text.replace(/[\x00-\x1f\x7f-\x9f]/g,
    (c) => '\\x' + c.charCodeAt(0).toString(16).toUpperCase().padStart(2, '0'));
}
