// A group ledger as get_group_ledger answers it: three friends' devices, a
// few games counted with stakes, one game two devices settled differently,
// one unsettled, and a notice about a file that could not be read.

const H = 3600000;

type Row = [number, string, number, number, unknown[][], unknown, string, number];

const player = (name: string, damage: number, member = true): unknown[] => [name, damage, 20000, 11000, 5, 5, 10, 2, member ? 1 : 0];

const settled = (payers: string[], stake: number, groups: [string, number][], rule = 'classic') => ({
  rule,
  mode: 'team',
  payers,
  groups,
  settledAt: 1,
  stake,
});

export function groupLedgerFixture(now: number, extra: Row[] = []): Record<string, unknown> {
  const rows: Row[] = [
    ...extra,
    [
      9105,
      'ARAM',
      1320,
      now - 1 * H,
      [player('暮色疾风', 31245), player('Lumen', 12400), player('白狐', 22000)],
      settled(['Lumen'], 500, [['暮色疾风', 41000], ['白狐', 33000], ['Lumen', 17000]]),
      'agreed',
      3,
    ],
    // Played by Lumen and 白狐 only: counted in the group though the user was not in it.
    [
      9104,
      'CLASSIC',
      1800,
      now - 5 * H,
      [player('Lumen', 9000), player('白狐', 30000)],
      settled(['Lumen'], 500, [['白狐', 40000], ['Lumen', 12000]]),
      'agreed',
      2,
    ],
    [
      9103,
      'ARAM',
      1500,
      now - 26 * H,
      [player('暮色疾风', 12000), player('白狐', 26000)],
      settled(['暮色疾风'], 1000, [['白狐', 36000], ['暮色疾风', 15000]]),
      'agreed',
      2,
    ],
    [9102, 'URF', 900, now - 27 * H, [player('暮色疾风', 1), player('Lumen', 2)], null, 'conflict', 2],
    [9101, 'ARAM', 900, now - 30 * H, [player('白狐', 1), player('Lumen', 2)], null, 'unsettled', 2],
  ];
  return {
    version: `v${rows.length}`,
    sharing: { state: 'on', lastReadAt: now - 2000 },
    members: [
      { name: 'Lumen', puuid: 'p-lumen', deviceId: 'b2'.repeat(16) },
      { name: '暮色疾风', puuid: 'p-me', deviceId: 'a1'.repeat(16) },
      { name: '白狐', puuid: 'p-fox', deviceId: 'c3'.repeat(16) },
    ],
    games: rows,
    totals: [],
    conflicts: [
      {
        gameId: 9102,
        timestamp: now - 27 * H,
        verdicts: [
          {
            deviceId: 'b2'.repeat(16),
            owner: 'Lumen',
            by: 'Lumen',
            rev: 4,
            settlement: settled(['暮色疾风'], 500, [['Lumen', 30000], ['暮色疾风', 20000]]),
          },
          {
            deviceId: 'a1'.repeat(16),
            owner: '暮色疾风',
            by: '暮色疾风',
            rev: 7,
            settlement: settled(['Lumen'], 500, [['暮色疾风', 30000], ['Lumen', 20000]], 'lowest-damage'),
          },
        ],
      },
    ],
    notices: [{ file: 'tallyfox-d4d4.jsonl', text: '好友的账本文件 tallyfox-d4d4.jsonl 来自更新版本的 Tallyfox，暂时无法读取。' }],
  };
}

export const OWN_DEVICE = 'a1'.repeat(16);
