// The core words its refusals in the page's terms already (web/core/Binding.cpp); what is left
// are the page's own scratch files in the command's messages, which the user never named.
const RULES: [RegExp, string][] = [
  [/ in \/tmp\/import /g, ' among the chosen files '],
  [/; \/tmp\/next\.raw was not written/g, '; the image is unchanged'],
];

export function pageWording(message: string): string {
  let text = message;
  for (const [pattern, replacement] of RULES) text = text.replace(pattern, replacement);
  return text;
}
