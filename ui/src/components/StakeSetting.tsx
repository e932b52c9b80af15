import { useEffect, useState } from 'preact/hooks';
import { formatYuan, parseYuan, STAKE_INPUT_HINT, yuanText } from '../money';

interface Props {
  /** Fen per payer now in force. */
  stake: number;
  onStake: (fen: number) => void;
}

/**
 * The red envelope's amount. It goes into each game's settlement when the
 * game is settled: a change applies to the games settled after it, and the
 * games settled before keep the amount they were settled with.
 */
export function StakeSetting({ stake, onStake }: Props) {
  const [text, setText] = useState(yuanText(stake));
  const [error, setError] = useState('');
  const [saved, setSaved] = useState(false);
  // Another window of the page, or a reset: the field follows the setting.
  useEffect(() => setText(yuanText(stake)), [stake]);
  const save = (e: Event) => {
    e.preventDefault();
    const fen = parseYuan(text);
    if (fen === null) {
      setError(STAKE_INPUT_HINT);
      setSaved(false);
      return;
    }
    setError('');
    onStake(fen);
    setText(yuanText(fen));
    setSaved(true);
  };
  return (
    <form class="stake-box" onSubmit={save} aria-label="每局红包金额">
      <div class="stake-row">
        <label class="stake-field">
          <span class="stake-sign" aria-hidden="true">
            ¥
          </span>
          <input
            class="stake-input"
            data-focus="stake"
            type="text"
            inputMode="decimal"
            autoComplete="off"
            maxLength={12}
            value={text}
            aria-invalid={error !== ''}
            aria-label="每局每人金额（元）"
            onInput={(e) => {
              setText((e.target as HTMLInputElement).value);
              setSaved(false);
            }}
          />
          <span class="stake-unit">元 / 人</span>
        </label>
        <button type="submit" class="btn-s stake-save" data-focus="stake-save">
          保存
        </button>
      </div>
      {error !== '' ? (
        <p class="err stake-err" role="alert">
          {error}
        </p>
      ) : (
        <p class="stake-note" role="status">
          {saved
            ? `已保存：之后结算的对局每位发红包者 ${formatYuan(stake)}，之前结算的对局不变。`
            : stake > 0
              ? `每位发红包者 ${formatYuan(stake)}；改动只影响之后结算的对局。`
              : '0 元：只记谁发了几次，不记金额。'}
        </p>
      )}
    </form>
  );
}
