// Generated notes for the large-note tests and benchmarks.

/** Ordinary prose lines of about `size` bytes, the same for the same size. */
export function prose(size) {
  const words = 'the of and to in is you that it was for on are as with his they at be this have from or one had by word but not what all were we when your can said there use each which she do how their if will up other about out many then them these so some her would make like him into time has look two more write go see number no way could people my than first water been call who oil now find long down day did get come made may part The Their'.split(' ');
  let seed = 1;
  const next = () => (seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648;
  const lines = [];
  let length = 0;
  while (length < size) {
    let line = '';
    for (let w = 3 + Math.floor(next() * 10); w > 0; w--) line += (line ? ' ' : '') + words[Math.floor(next() * words.length)];
    lines.push(line);
    length += line.length + 1;
  }
  return lines.join('\n') + '\n';
}
